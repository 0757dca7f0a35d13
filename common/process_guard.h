#ifndef VALKORIS_COMMON_PROCESS_GUARD_H
#define VALKORIS_COMMON_PROCESS_GUARD_H

namespace valkoris {

// Called at the start of every program that reads the key or a password,
// before either is read:
//  - the process is made non-dumpable and its core limit set to 0, so that a
//    run killed while a driver holds the password leaves no core file;
//  - SIGPIPE is ignored, so that output to a reader that went away is a
//    failed write the program reports, not a death that loses its status.
void ProtectProcess();

}  // namespace valkoris

#endif
