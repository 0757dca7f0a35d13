#ifndef VALKORIS_MONITOR_THRESHOLD_RANGE_H
#define VALKORIS_MONITOR_THRESHOLD_RANGE_H

#include <cstddef>

namespace valkoris {

// A threshold in the monitoring plug-ins' range syntax:
//   N      alert outside 0..N (a time above N)
//   N:     alert below N
//   ~:N    alert above N (no lower end)
//   N:M    alert outside N..M
//   @N:M   alert inside N..M (any form may begin with @)
// Numbers are never negative: the values compared are times and counts.
struct ThresholdRange {
  bool set;
  bool inside;   // "@": alert inside the range, not outside
  bool plain;    // written as a bare "N": low is 0
  bool lowOpen;  // "~": no lower end
  double low;
  bool highOpen;  // "N:": no upper end
  double high;
};

enum class RangeUnit {
  kSeconds,  // numbers as ParseSeconds reads them, at most kMaxSeconds
  kCount,    // whole numbers from 0 to INT_MAX
};

enum class RangeResult {
  kOk,
  kNotNumber,  // a part is no number of the unit
  kNegative,   // a part is a negative number
  kTooLarge,   // a part is above the unit's largest value
  kNotRange,   // none of the forms above
  kReversed,   // the lower end is above the upper end
};

// A whole decimal number from 0 to most, digits only; kOk, kNotNumber,
// kNegative ("-" before digits) or kTooLarge. number is set only on kOk.
RangeResult ParseWholeNumber(const char* text, long most, long& number);

// Reads text into range (set only on kOk).
RangeResult ParseRange(const char* text, RangeUnit unit, ThresholdRange& range);

// True when value is in the alert part of a set range.
bool RangeAlerts(const ThresholdRange& range, double value);

// The range as performance data carries it: the form given, each number as
// the check reads it ("2", "@10:20.5", "~:3", "5:"); empty when not set.
void FormatRange(const ThresholdRange& range, char* out, std::size_t outSize);

// What a value that alerts is, for the status line: "slower than 2 s",
// "faster than 1 s", "between 1 and 2 s", "fewer than 5", "more than 9",
// "at most 3". The critical range is told when it alerts, else the
// warning range; false (out empty) when neither alerts.
bool DescribeAlert(const ThresholdRange& critical, const ThresholdRange& warning, RangeUnit unit,
                   double value, char* out, std::size_t outSize);

}  // namespace valkoris

#endif
