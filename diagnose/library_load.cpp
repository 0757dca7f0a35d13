// Whether a driver's library loads, tried in a child process (the loading
// itself is the platform's: dlopen or LoadLibraryEx in the ODBC section).

#include <cstdio>
#include <cstring>

#include "common/child_runner.h"
#include "common/monotonic_clock.h"
#include "diagnose/report.h"
#include "diagnose/sections.h"

namespace valkoris::diagnose {

namespace {

// Seconds for the whole child run, counted from just before it starts.
constexpr long kLoadSeconds = 10;

}  // namespace

// Runs load in a child, so a library that crashes or hangs while loading does not take the report
// down with it. The child answers with the raw bytes of one LibraryLoadReport.
void ReportLibraryLoad(ChildWork load, char* path, const LibraryLoadWords& words) {
  // Text still buffered would be copied into a forked child and could be printed twice.
  std::fflush(stdout);
  LibraryLoadReport report = {};
  unsigned char buffer[sizeof report];
  const ChildOutcome result =
      RunChild(load, path, std::strlen(path) + 1, SecondsAfter(MonotonicNow(), kLoadSeconds),
               buffer, sizeof buffer);
  // A partial answer is dropped and report stays zeroed. The error text comes from another
  // process, so its terminator is set here.
  if (result.received == sizeof report) {
    std::memcpy(&report, buffer, sizeof report);
    report.error[sizeof report.error - 1] = '\0';
  }
  if (result.end == ChildEnd::kNotStarted) {
    Problem("the %s could not be tried: no process for it (%s)", words.library,
            std::strerror(result.code));
  } else if (result.end == ChildEnd::kKilledAtDeadline) {
    Problem("loading the %s did not end within %ld s", words.library, kLoadSeconds);
  } else if (result.end == ChildEnd::kSignaled || result.received != sizeof report) {
    // A signal outweighs even a complete answer. The report's fields are used only in the branches
    // after this one.
    Problem("loading the %s ended its process (%s)", words.library,
            result.end == ChildEnd::kSignaled ? ChildCrashName(result.code).text : "no answer");
  } else if (report.loaded == 0) {
    Problem("the %s does not load: %s; %s", words.library, Escaped(report.error).text,
            words.notLoaded);
  } else if (report.hasConnect == 0) {
    Problem(
        "the %s loads but exports no SQLConnect: it is no ODBC driver; valkoris ends with status "
        "99",
        words.library);
  } else {
    Ok("the %s loads and exports SQLConnect", words.library);
  }
}

}  // namespace valkoris::diagnose
