#ifndef VALKORIS_DIAGNOSE_DIAGNOSE_RUN_H
#define VALKORIS_DIAGNOSE_DIAGNOSE_RUN_H

namespace valkoris::diagnose {

// valkoris-diagnose FILE [-k KEYFILE] [--connect] [-t SECONDS]: prints the
// report and returns the exit status: 0 when nothing was found, 1 for
// warnings only, 2 for a problem that makes the check fail, and for bad
// arguments (with a usage line on standard error). defaultKeyFile is the
// installation's key file.
int DiagnoseRun(int argc, char** argv, const char* defaultKeyFile);

// The status of bad arguments, and of a start-up that cannot go on.
constexpr int kExitBadArguments = 2;

}  // namespace valkoris::diagnose

#endif
