/*
 * Turns threshold texts into ranges, tests values against them and writes both ranges and alerts
 * back as text. ParseRange splits the text at the colon and has ParseNumber read each part by its
 * unit, and the flags it sets steer everything after it. RangeAlerts alone decides whether a value
 * alerts; DescribeAlert asks it first and then words the result through DescribeOne. The writers
 * build their text piece by piece in the caller's buffer, which must hold a terminated string
 * before the first piece.
 */
#include "monitor/threshold_range.h"

#include <climits>
#include <cstdio>
#include <cstring>

#include "common/seconds.h"

namespace valkoris {

namespace {

// One number of the unit, the whole text.
RangeResult ParseNumber(const char* text, RangeUnit unit, double& value) {
  if (unit == RangeUnit::kSeconds) {
    switch (ParseSeconds(text, SecondsUse::kThreshold, value)) {
      case SecondsResult::kOk:
        return RangeResult::kOk;
      case SecondsResult::kNegative:
        return RangeResult::kNegative;
      case SecondsResult::kTooLarge:
        return RangeResult::kTooLarge;
      case SecondsResult::kNotNumber:
      case SecondsResult::kZero:
        break;
    }
    return RangeResult::kNotNumber;
  }
  long number = 0;
  const RangeResult result = ParseWholeNumber(text, INT_MAX, number);
  if (result == RangeResult::kOk) {
    value = static_cast<double>(number);
  }
  return result;
}

void AppendNumber(double value, char* out, std::size_t outSize) {
  const std::size_t used = std::strlen(out);
  if (used + 1 < outSize) {
    FormatSeconds(value, out + used, outSize - used);
  }
}

void Append(const char* text, char* out, std::size_t outSize) {
  // The end of the text is found again on each call, so no position has to be passed along. A
  // piece that does not fit is cut, and a full buffer is left as it is.
  const std::size_t used = std::strlen(out);
  if (used + 1 < outSize) {
    std::snprintf(out + used, outSize - used, "%s", text);
  }
}

// The alert of one range that does alert for value.
void DescribeOne(const ThresholdRange& range, RangeUnit unit, double value, char* out,
                 std::size_t outSize) {
  const bool seconds = unit == RangeUnit::kSeconds;
  if (range.inside) {
    if (range.lowOpen && range.highOpen) {
      Append(seconds ? "any time" : "any count", out, outSize);
    } else if (range.lowOpen) {
      Append("at most ", out, outSize);
      AppendNumber(range.high, out, outSize);
    } else if (range.highOpen) {
      Append("at least ", out, outSize);
      AppendNumber(range.low, out, outSize);
    } else {
      Append("between ", out, outSize);
      AppendNumber(range.low, out, outSize);
      Append(" and ", out, outSize);
      AppendNumber(range.high, out, outSize);
    }
  } else if (!range.lowOpen && value < range.low) {
    // A plain "2" has low 0 and is not lowOpen, so a value of 2.5 fails this test and is told as
    // "slower than 2 s" below.
    Append(seconds ? "faster than " : "fewer than ", out, outSize);
    AppendNumber(range.low, out, outSize);
  } else {
    // The value is outside the range but not below it, so it must be above high, and high is
    // therefore a real bound.
    Append(seconds ? "slower than " : "more than ", out, outSize);
    AppendNumber(range.high, out, outSize);
  }
  // The unit is written once, after the last number; "any time" has no number and gets none.
  if (seconds && !(range.inside && range.lowOpen && range.highOpen)) {
    Append(" s", out, outSize);
  }
}

}  // namespace

RangeResult ParseWholeNumber(const char* text, long most, long& number) {
  const char* digits = text[0] == '-' ? text + 1 : text;
  if (digits[0] == '\0') {
    return RangeResult::kNotNumber;
  }
  long value = 0;
  bool tooLarge = false;
  for (const char* p = digits; *p != '\0'; ++p) {
    if (*p < '0' || *p > '9') {
      return RangeResult::kNotNumber;
    }
    // Testing before multiplying keeps value from overflowing. With most 2147483647 and value
    // 214748364, a digit 7 gives a limit of 214748364 and is taken; a digit 8 gives 214748363 and
    // is too large.
    if (value > (most - (*p - '0')) / 10) {
      tooLarge = true;  // the digits stop counting; the text is still read
    } else {
      value = value * 10 + (*p - '0');
    }
  }
  // The sign is judged only after all digits were read, so "-5x" is no number while "-5" is
  // negative. "-0" counts as negative too, and a negative number beyond most is reported as
  // negative.
  if (digits != text) {
    return RangeResult::kNegative;
  }
  if (tooLarge) {
    return RangeResult::kTooLarge;
  }
  number = value;
  return RangeResult::kOk;
}

RangeResult ParseRange(const char* text, RangeUnit unit, ThresholdRange& range) {
  // Work is done on a zeroed copy, so range stays untouched on failure and a bare "N" gets its
  // lower end of 0.
  ThresholdRange parsed = {};
  parsed.set = true;
  const char* p = text;
  if (*p == '@') {
    parsed.inside = true;
    ++p;
  }
  const char* colon = std::strchr(p, ':');
  RangeResult result = RangeResult::kOk;
  if (colon == nullptr) {
    parsed.plain = true;
    result = ParseNumber(p, unit, parsed.high);
  } else {
    char low[64];
    const std::size_t lowLength = static_cast<std::size_t>(colon - p);
    // An empty lower part, as in ":5", is refused: a range without a lower end has to be written
    // with "~". The length limit leaves room for the zero that ends the copy.
    if (lowLength == 0 || lowLength >= sizeof low) {
      return RangeResult::kNotRange;
    }
    std::memcpy(low, p, lowLength);
    low[lowLength] = '\0';
    if (std::strcmp(low, "~") == 0) {
      parsed.lowOpen = true;
    } else {
      result = ParseNumber(low, unit, parsed.low);
    }
    // Only the first colon splits the text. For counts, "1:2:3" leaves "2:3" as the upper part,
    // which is no number, and so the whole is no range.
    const char* high = colon + 1;
    if (result == RangeResult::kOk) {
      if (*high == '\0') {
        parsed.highOpen = true;
      } else {
        result = ParseNumber(high, unit, parsed.high);
      }
    }
  }
  if (result != RangeResult::kOk) {
    // A part that is no number at all in a text with more than one part is
    // a text that is no range.
    return result == RangeResult::kNotNumber && (parsed.inside || colon != nullptr)
               ? RangeResult::kNotRange
               : result;
  }
  // Open ends hold 0 in their field, so they must stay out of this comparison: "5:" would
  // otherwise look reversed. Equal ends, as in "3:3", are allowed.
  if (!parsed.lowOpen && !parsed.highOpen && parsed.low > parsed.high) {
    return RangeResult::kReversed;
  }
  range = parsed;
  return RangeResult::kOk;
}

bool RangeAlerts(const ThresholdRange& range, double value) {
  if (!range.set) {
    return false;
  }
  // Both ends belong to the range: the value 10 does not alert for "10" but does for "@10". With
  // "~:" every value is in range, so it never alerts, while "@~:" always does.
  const bool inRange =
      (range.lowOpen || value >= range.low) && (range.highOpen || value <= range.high);
  return range.inside ? inRange : !inRange;
}

void FormatRange(const ThresholdRange& range, char* out, std::size_t outSize) {
  if (outSize == 0) {
    return;
  }
  out[0] = '\0';
  if (!range.set) {
    return;
  }
  if (range.inside) {
    Append("@", out, outSize);
  }
  // The plain flag keeps "10" from being written as "0:10", though both have the same ends.
  if (!range.plain) {
    if (range.lowOpen) {
      Append("~", out, outSize);
    } else {
      AppendNumber(range.low, out, outSize);
    }
    Append(":", out, outSize);
  }
  if (!range.highOpen) {
    AppendNumber(range.high, out, outSize);
  }
}

bool DescribeAlert(const ThresholdRange& critical, const ThresholdRange& warning, RangeUnit unit,
                   double value, char* out, std::size_t outSize) {
  if (outSize == 0) {
    return false;
  }
  out[0] = '\0';
  const ThresholdRange* range = RangeAlerts(critical, value)  ? &critical
                                : RangeAlerts(warning, value) ? &warning
                                                              : nullptr;
  if (range == nullptr) {
    return false;
  }
  DescribeOne(*range, unit, value, out, outSize);
  return true;
}

}  // namespace valkoris
