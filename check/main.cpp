#include <cstdio>

#include "check/check_run.h"
#include "check/exit_status.h"
#include "common/command_line.h"
#include "common/process_guard.h"
#include "common/standard_descriptors.h"
#include "config/key_file_location.h"

#ifndef VALKORIS_VALUE_KEY_FILE
#error "VALKORIS_VALUE_KEY_FILE names the key file and is set by the build"
#endif

int main(int argc, char** argv) {
  const bool outputClosed = valkoris::OpenClosedStandardDescriptors(valkoris::kExitUsageOrConnect);
  valkoris::ProtectProcess();
  valkoris::TakeCommandLine(&argc, &argv);
  const int status =
      valkoris::CheckRun(argc, argv, valkoris::InstalledKeyFile(VALKORIS_VALUE_KEY_FILE));
  // The status stays the check's result, which is what calling scripts
  // test; a lost output is told on standard error.
  if (std::fflush(stdout) != 0 || std::ferror(stdout) || outputClosed) {
    std::fputs("ERROR: Ausgabe nicht geschrieben\n", stderr);
  }
  return status;
}
