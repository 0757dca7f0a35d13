#ifndef VALKORIS_MONITOR_RUNNER_H
#define VALKORIS_MONITOR_RUNNER_H

#include <cstddef>

#include "monitor/file_result.h"

namespace valkoris {

struct RunSettings {
  const char* keyFilePath;
  double timeoutSeconds;  // the bound on each file's whole check
  int jobs;               // checks at once
};

// Checks every file, each in a process of its own (forked, not executed
// anew), at most settings.jobs at once, and fills results[i] for the file
// results[i].path (everything but the state). A check that has not ended
// when its bound passes is killed (SIGKILL) and reported as timed out in the
// step it had reached; one that dies of a signal is reported as crashed.
// Standard output of the checks' processes goes to /dev/null, so that
// nothing a driver prints gets into the output.
void RunFileChecks(const RunSettings& settings, FileResult* results, std::size_t count);

}  // namespace valkoris

#endif
