// valkoris-diagnose: a report on why a check of a configuration file fails.
// The logic is in the library valkoris_diagnose (diagnose_run.h).

#include <cstdio>

#include "common/command_line.h"
#include "common/process_guard.h"
#include "common/standard_descriptors.h"
#include "config/key_file_location.h"
#include "diagnose/diagnose_run.h"

#ifndef VALKORIS_VALUE_KEY_FILE
#error "VALKORIS_VALUE_KEY_FILE names the key file and is set by the build"
#endif

int main(int argc, char** argv) {
  valkoris::ProtectProcess();
  const bool outputClosed =
      valkoris::OpenClosedStandardDescriptors(valkoris::diagnose::kExitBadArguments);
  valkoris::TakeCommandLine(&argc, &argv);
  const int status = valkoris::diagnose::DiagnoseRun(
      argc, argv, valkoris::InstalledKeyFile(VALKORIS_VALUE_KEY_FILE));
  // The status stays the report's; a lost report is told on standard error.
  if (std::fflush(stdout) != 0 || std::ferror(stdout) || outputClosed) {
    std::fputs("valkoris-diagnose: the report could not be written\n", stderr);
  }
  return status;
}
