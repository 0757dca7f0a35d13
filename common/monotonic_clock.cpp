#include "common/monotonic_clock.h"

namespace valkoris {

namespace {

constexpr double kLongestSeconds = 9.0e9;  // far beyond any bound, far within int64 nanoseconds

}  // namespace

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
