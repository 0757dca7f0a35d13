#include "common/monotonic_clock.h"

#include <ctime>

namespace valkoris {

namespace {

constexpr std::int64_t kNanosPerSecond = 1000000000;
constexpr double kLongestSeconds = 9.0e9;  // far beyond any bound, far within int64 nanoseconds

}  // namespace

MonotonicTime MonotonicNow() {
  timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return {static_cast<std::int64_t>(now.tv_sec) * kNanosPerSecond + now.tv_nsec};
}

double SecondsBetween(MonotonicTime from, MonotonicTime to) {
  return static_cast<double>(to.nanoseconds - from.nanoseconds) / 1e9;
}

MonotonicTime SecondsAfter(MonotonicTime from, double seconds) {
  if (seconds > kLongestSeconds) {
    seconds = kLongestSeconds;
  } else if (seconds < -kLongestSeconds) {
    seconds = -kLongestSeconds;
  }
  return {from.nanoseconds + static_cast<std::int64_t>(seconds * 1e9)};
}

}  // namespace valkoris
