#ifndef VALKORIS_COMMON_SECONDS_H
#define VALKORIS_COMMON_SECONDS_H

#include <cstddef>

namespace valkoris {

// The longest time bound or threshold any program takes, in seconds.
constexpr double kMaxSeconds = 86400;
// Seconds are kept and printed to the microsecond: the finest step.
constexpr double kSecondsStep = 0.000001;

enum class SecondsUse {
  kBound,      // a time bound: 0 is no bound and is refused
  kThreshold,  // a threshold: 0 is a value like any other
};

enum class SecondsResult {
  kOk,
  kNotNumber,  // not digits with an optional decimal part
  kNegative,   // "-" before a number that would be good
  kZero,       // 0 for a bound
  kTooLarge,   // above kMaxSeconds
};

// Plain seconds: digits with an optional decimal part ("10", "0.5", ".5",
// "3."), read by hand so that neither the locale nor strtod's extras
// (signs, exponents, "inf", hexadecimal) come in. The value is kept in
// whole microseconds; digits past the sixth decimal round up, so that a
// positive value never becomes 0 and a bound is never shorter than asked:
// "0.0000001" is one microsecond, and is printed so. seconds is set only
// on kOk.
SecondsResult ParseSeconds(const char* text, SecondsUse use, double& seconds);

// What is wrong with a time bound, in the words that follow the option's
// name in every program's message: "needs a number of seconds", "must not
// be negative", "must be above 0 seconds", "must be at most 86400
// seconds"; empty for kOk. Each program adds the value its own way.
struct SecondsProblemText {
  char text[64];
};
SecondsProblemText SecondsProblemWords(SecondsResult result);

// Seconds as the user would write them again, to the microsecond: "10",
// "0.5", "2.25", "0.000001".
void FormatSeconds(double seconds, char* out, std::size_t outSize);

}  // namespace valkoris

#endif
