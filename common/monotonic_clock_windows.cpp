#include "common/monotonic_clock.h"

#include <windows.h>

namespace valkoris {

// The performance counter goes only forward and is the same in every
// process of the machine.
MonotonicTime MonotonicNow() {
  static LARGE_INTEGER frequency = {};
  if (frequency.QuadPart == 0) {
    QueryPerformanceFrequency(&frequency);
  }
  LARGE_INTEGER now;
  QueryPerformanceCounter(&now);
  const std::int64_t perSecond = frequency.QuadPart;
  const std::int64_t seconds = now.QuadPart / perSecond;
  const std::int64_t rest = now.QuadPart % perSecond;
  return {seconds * 1000000000 + rest * 1000000000 / perSecond};
}

}  // namespace valkoris
