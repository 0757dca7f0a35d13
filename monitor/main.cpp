// check_valkoris: the valkoris check for monitoring systems, schedulers and
// fleets (monitor/monitor_run.h).
#include "common/command_line.h"
#include "common/process_guard.h"
#include "common/standard_descriptors.h"
#include "config/key_file_location.h"
#include "monitor/file_result.h"
#include "monitor/monitor_run.h"

#ifndef VALKORIS_VALUE_KEY_FILE
#error "VALKORIS_VALUE_KEY_FILE names the key file and is set by the build"
#endif
#ifndef VALKORIS_VERSION
#error "VALKORIS_VERSION is set by the build"
#endif

// Prepares the process, then lets MonitorRun do the whole check and returns its result as the exit
// status.
int main(int argc, char** argv) {
  valkoris::ProtectProcess();
  // Comes before MonitorRun opens files: a new file gets the lowest free descriptor, so with
  // standard output closed it could become descriptor 1 and receive the report.
  const bool outputClosed =
      valkoris::OpenClosedStandardDescriptors(static_cast<int>(valkoris::MonitorState::kUnknown));
  valkoris::TakeCommandLine(&argc, &argv);
  return valkoris::MonitorRun(argc, argv, valkoris::InstalledKeyFile(VALKORIS_VALUE_KEY_FILE),
                              VALKORIS_VERSION, outputClosed);
}
