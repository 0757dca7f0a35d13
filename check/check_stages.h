#ifndef VALKORIS_CHECK_CHECK_STAGES_H
#define VALKORIS_CHECK_CHECK_STAGES_H

#include <cstddef>

#include "check/check_summary.h"
#include "common/monotonic_clock.h"
#include "config/connect_values.h"

namespace valkoris {

// The English text of a stop, with what to do about it, for the programs
// other than valkoris; written into text (size bytes, always terminated;
// kLookupStopTextBytes hold every text). Names nothing of a value.
constexpr std::size_t kLookupStopTextBytes = 320;
void DescribeLookupStop(const LookupStopFacts& facts, char* text, std::size_t size);

struct CheckSettings {
  const char* configPath;
  const char* keyFilePath;
  int diagRecords;  // records of a failure to read (1 to kMaxDiagRecords)
  // The check's start, from which its step times count, and the point at
  // which it is stopped (a zero deadline: no bound). The connect and the
  // count hand the driver the rest of it as their login and query timeout
  // (DriverTimeoutSeconds).
  MonotonicTime started;
  MonotonicTime deadline;
  // Called as each step begins, with the summary as it stands then. May be
  // null.
  void (*stepBegun)(const CheckSummary& summary, void* context);
  void* context;
};

// The whole seconds of a driver's login or query timeout, begun at now,
// for a check stopped at deadline: the whole seconds that fit into what is
// left, at least 1, so that a driver that keeps to its timeout ends with
// its own message before the deadline ends the check. 0 (no timeout) for
// a zero deadline.
long DriverTimeoutSeconds(MonotonicTime now, MonotonicTime deadline);

// The whole check without printing anything: the same stages, lookups,
// connection and count as the valkoris run, except that it does not
// connect with values that the lookup stage stops (LookupStop). Fills
// summary once, as the steps go, and more with the records of a failure
// after the first. Leaves the connection closed.
void RunCheckStages(const CheckSettings& settings, CheckSummary& summary, MoreRecords& more);

// The steps from the connect on, with values already looked up: connects,
// counts, and fills the same parts of summary and more as RunCheckStages.
// Wipes values once the connection attempt has used them.
void ConnectAndCount(const CheckSettings& settings, ConnectValues& values, CheckSummary& summary,
                     MoreRecords& more);

// A short English name of a stage ("configuration file", "connect", ...).
const char* CheckStepName(CheckStep step);

}  // namespace valkoris

#endif
