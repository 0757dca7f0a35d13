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

// The system time counts 100 ns ticks from 1601-01-01, 11644473600 s before
// 1970-01-01.
double UnixTimeSeconds() {
  FILETIME now;
  GetSystemTimePreciseAsFileTime(&now);
  const std::uint64_t ticks =
      (static_cast<std::uint64_t>(now.dwHighDateTime) << 32) | now.dwLowDateTime;
  return static_cast<double>(ticks) / 1e7 - 11644473600.0;
}

}  // namespace valkoris
