#include "common/seconds.h"

#include <gtest/gtest.h>

#include <string>

namespace valkoris {
namespace {

struct SecondsCase {
  const char* text;
  SecondsUse use;
  SecondsResult result;
  const char* printed;  // FormatSeconds of the value, on kOk
};

// Each case parses, and a good value prints back as the value that is used.
TEST(Seconds, ParsesAndPrintsBack) {
  const SecondsCase cases[] = {
      {"10", SecondsUse::kBound, SecondsResult::kOk, "10"},
      {"0.5", SecondsUse::kBound, SecondsResult::kOk, "0.5"},
      {".5", SecondsUse::kBound, SecondsResult::kOk, "0.5"},
      {"3.", SecondsUse::kBound, SecondsResult::kOk, "3"},
      {"2.250", SecondsUse::kBound, SecondsResult::kOk, "2.25"},
      {"0.000001", SecondsUse::kBound, SecondsResult::kOk, "0.000001"},
      // Past the microsecond the value rounds up, never down to 0.
      {"0.0000001", SecondsUse::kBound, SecondsResult::kOk, "0.000001"},
      {"1.0000000001", SecondsUse::kThreshold, SecondsResult::kOk, "1.000001"},
      {"1.5000000", SecondsUse::kBound, SecondsResult::kOk, "1.5"},
      {"86400", SecondsUse::kBound, SecondsResult::kOk, "86400"},
      {"86400.000000", SecondsUse::kBound, SecondsResult::kOk, "86400"},
      {"0", SecondsUse::kThreshold, SecondsResult::kOk, "0"},
      {"0", SecondsUse::kBound, SecondsResult::kZero, nullptr},
      {"0.0000000", SecondsUse::kBound, SecondsResult::kZero, nullptr},
      {"86400.0000001", SecondsUse::kBound, SecondsResult::kTooLarge, nullptr},
      {"86401", SecondsUse::kThreshold, SecondsResult::kTooLarge, nullptr},
      {"99999999999999999999999", SecondsUse::kBound, SecondsResult::kTooLarge, nullptr},
      {"-1", SecondsUse::kBound, SecondsResult::kNegative, nullptr},
      {"-0", SecondsUse::kThreshold, SecondsResult::kNegative, nullptr},
      {"", SecondsUse::kBound, SecondsResult::kNotNumber, nullptr},
      {".", SecondsUse::kBound, SecondsResult::kNotNumber, nullptr},
      {"1e3", SecondsUse::kBound, SecondsResult::kNotNumber, nullptr},
      {"+1", SecondsUse::kBound, SecondsResult::kNotNumber, nullptr},
      {"1,5", SecondsUse::kBound, SecondsResult::kNotNumber, nullptr},
      {" 1", SecondsUse::kBound, SecondsResult::kNotNumber, nullptr},
      {"inf", SecondsUse::kBound, SecondsResult::kNotNumber, nullptr},
      {"--1", SecondsUse::kBound, SecondsResult::kNotNumber, nullptr},
  };
  for (const SecondsCase& c : cases) {
    double seconds = -1;
    EXPECT_EQ(ParseSeconds(c.text, c.use, seconds), c.result) << c.text;
    if (c.printed != nullptr) {
      char text[32];
      FormatSeconds(seconds, text, sizeof text);
      EXPECT_EQ(std::string(text), c.printed) << c.text;
    } else {
      EXPECT_EQ(seconds, -1) << c.text << ": not set on a refusal";
    }
  }
}

}  // namespace
}  // namespace valkoris
