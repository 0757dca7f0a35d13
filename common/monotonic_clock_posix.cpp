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

}  // namespace valkoris
