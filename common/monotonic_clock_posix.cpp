#include "common/monotonic_clock.h"

#include <ctime>

namespace valkoris {

namespace {

constexpr std::int64_t kNanosPerSecond = 1000000000;

}  // namespace

MonotonicTime MonotonicNow() {
  timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return {static_cast<std::int64_t>(now.tv_sec) * kNanosPerSecond + now.tv_nsec};
}

double UnixTimeSeconds() {
  timespec now;
  clock_gettime(CLOCK_REALTIME, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

}  // namespace valkoris
