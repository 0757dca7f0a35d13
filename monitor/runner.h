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
//
// With more files than places, the shared objects that the first check to
// connect loaded (its driver) are loaded into the program before the next
// checks start, so that they need not load them again. Returns true when
// that happened: the program then ends with _exit, so that those objects'
// exit handlers, which are not the program's, do not run in it.
bool RunFileChecks(const RunSettings& settings, FileResult* results, std::size_t count);

}  // namespace valkoris

#endif
