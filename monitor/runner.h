#ifndef VALKORIS_MONITOR_RUNNER_H
#define VALKORIS_MONITOR_RUNNER_H

#include <cstddef>

#include "monitor/file_result.h"

namespace valkoris {

struct RunSettings {
  const char* keyFilePath;
  double timeoutSeconds;  // the bound on each file's whole check
  int jobs;               // checks at once
  int diagRecords;        // records of a failure that each result keeps (1 to kMaxDiagRecords)
};

// Checks every file, each in a child process of its own (common/
// child_runner), at most settings.jobs at once, and fills results[i] for the
// file results[i].path (everything but the state). A check that has not
// ended when its bound passes is killed and reported as timed out in the
// step it had reached; one that dies of a signal is reported as crashed.
// Nothing of a driver is loaded into the program itself: each check loads
// what its connection needs in its own process. When the system has no
// process or descriptor left for the next check, it waits until a running
// one has ended; only a check that cannot be started with none running is
// not started.
void RunFileChecks(const RunSettings& settings, FileResult* results, std::size_t count);

}  // namespace valkoris

#endif
