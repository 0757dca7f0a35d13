#ifndef VALKORIS_COMMON_PROCESS_GUARD_H
#define VALKORIS_COMMON_PROCESS_GUARD_H

namespace valkoris {

// Called at the start of every program that reads the key or a password,
// before either is read.
// On POSIX systems:
//  - the process is made non-dumpable and its core limit set to 0, so that a
//    run killed while a driver holds the password leaves no core file;
//  - SIGPIPE is ignored, so that output to a reader that went away is a
//    failed write the program reports, not a death that loses its status.
// On Windows:
//  - no error dialog and no error report (which would hold a dump of the
//    memory) for a fault, a failed file or DLL load, or abort();
//  - an exception nothing handles ends the process at once, with the
//    exception code as its status and nothing printed: no debugger runs.
void ProtectProcess();

}  // namespace valkoris

#endif
