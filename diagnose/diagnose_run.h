#ifndef VALKORIS_DIAGNOSE_DIAGNOSE_RUN_H
#define VALKORIS_DIAGNOSE_DIAGNOSE_RUN_H

namespace valkoris::diagnose {

// valkoris-diagnose FILE [-k KEYFILE] [--connect] [-t SECONDS]: prints the
// report and returns the exit status: 0 when nothing was found, 1 for
// warnings only, 2 for a problem that makes the check fail, and for bad
// arguments (with a usage line on standard error). defaultKeyFile is the
// installation's key file.
int DiagnoseRun(int argc, char** argv, const char* defaultKeyFile);

// A standard descriptor that is closed at the start gets /dev/null, so that
// no file the run opens takes its number. Returns true when standard output
// was closed. Called before anything is opened.
bool OpenClosedStandardDescriptors();

}  // namespace valkoris::diagnose

#endif
