#ifndef VALKORIS_COMMON_MONOTONIC_CLOCK_H
#define VALKORIS_COMMON_MONOTONIC_CLOCK_H

#include <cstdint>

namespace valkoris {

// A point on a clock that only goes forward (not the time of day, which may
// be set back): bounds and durations are measured on it. The same clock in
// every process of the machine, so a child's times compare with its
// parent's.
struct MonotonicTime {
  std::int64_t nanoseconds;
};

MonotonicTime MonotonicNow();

// The seconds from one point to a later one (negative when to is earlier).
double SecondsBetween(MonotonicTime from, MonotonicTime to);

// The point that many seconds after from (a negative count: before).
MonotonicTime SecondsAfter(MonotonicTime from, double seconds);

// The time of day as seconds since 1970-01-01 UTC, for time stamps only
// (it may jump); nothing is bounded or measured with it.
double UnixTimeSeconds();

}  // namespace valkoris

#endif
