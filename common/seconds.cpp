#include "common/seconds.h"

#include <cstdint>
#include <cstdio>
#include <cstring>

namespace valkoris {

namespace {

constexpr std::int64_t kMicrosPerSecond = 1000000;
constexpr std::int64_t kMaxMicros = static_cast<std::int64_t>(kMaxSeconds) * kMicrosPerSecond;

// The unsigned number in microseconds; a value above kMaxMicros stays
// above it (the digits stop counting there). False when it is no number.
bool ReadMicros(const char* text, std::int64_t& micros) {
  const char* p = text;
  std::int64_t whole = 0;
  while (*p >= '0' && *p <= '9') {
    if (whole <= kMaxMicros) {
      whole = whole * 10 + (*p - '0');
    }
    ++p;
  }
  bool any = p != text;
  std::int64_t fraction = 0;
  if (*p == '.') {
    ++p;
    const char* first = p;
    std::int64_t scale = kMicrosPerSecond / 10;
    bool rest = false;  // a digit past the sixth that is not 0
    while (*p >= '0' && *p <= '9') {
      if (scale > 0) {
        fraction += (*p - '0') * scale;
        scale /= 10;
      } else if (*p != '0') {
        rest = true;
      }
      ++p;
    }
    any = any || p != first;
    if (rest) {
      ++fraction;
    }
  }
  if (!any || *p != '\0') {
    return false;
  }
  micros = whole > kMaxMicros ? kMaxMicros + 1 : whole * kMicrosPerSecond + fraction;
  return true;
}

}  // namespace

SecondsResult ParseSeconds(const char* text, SecondsUse use, double& seconds) {
  std::int64_t micros = 0;
  if (!ReadMicros(text, micros)) {
    return text[0] == '-' && ReadMicros(text + 1, micros) ? SecondsResult::kNegative
                                                          : SecondsResult::kNotNumber;
  }
  if (micros > kMaxMicros) {
    return SecondsResult::kTooLarge;
  }
  if (micros == 0 && use == SecondsUse::kBound) {
    return SecondsResult::kZero;
  }
  seconds = static_cast<double>(micros) / kMicrosPerSecond;
  return SecondsResult::kOk;
}

void FormatSeconds(double seconds, char* out, std::size_t outSize) {
  std::snprintf(out, outSize, "%.6f", seconds);
  // Trailing zeros of the decimal part go, and the point with them.
  char* point = std::strchr(out, '.');
  if (point == nullptr) {
    return;
  }
  char* end = out + std::strlen(out);
  while (end > point + 1 && end[-1] == '0') {
    --end;
  }
  if (end == point + 1) {
    --end;
  }
  *end = '\0';
}

SecondsProblemText SecondsProblemWords(SecondsResult result) {
  SecondsProblemText words = {""};
  switch (result) {
    case SecondsResult::kOk:
      break;
    case SecondsResult::kNotNumber:
      std::snprintf(words.text, sizeof words.text, "needs a number of seconds");
      break;
    case SecondsResult::kNegative:
      std::snprintf(words.text, sizeof words.text, "must not be negative");
      break;
    case SecondsResult::kZero:
      std::snprintf(words.text, sizeof words.text, "must be above 0 seconds");
      break;
    case SecondsResult::kTooLarge:
      std::snprintf(words.text, sizeof words.text, "must be at most %.0f seconds", kMaxSeconds);
      break;
  }
  return words;
}

}  // namespace valkoris
