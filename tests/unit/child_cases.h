#ifndef VALKORIS_TESTS_UNIT_CHILD_CASES_H
#define VALKORIS_TESTS_UNIT_CHILD_CASES_H

#include <string>

#include <gtest/gtest.h>

#include "common/child_runner.h"

namespace valkoris {

// One single child's run and how it must end: its end, code and result,
// within a moment of its deadline.
struct ChildCase {
  const char* name;
  ChildWork work;
  double seconds;
  ChildEnd end;
  int code;
  const char* result;
};

template <std::size_t N>
void ExpectChildEnds(const ChildCase (&cases)[N]) {
  char context[] = "abc def";
  for (const ChildCase& c : cases) {
    unsigned char buffer[8] = {};
    const MonotonicTime start = MonotonicNow();
    const ChildOutcome outcome = RunChild(c.work, context, sizeof context,
                                          SecondsAfter(start, c.seconds), buffer, sizeof buffer);
    const double took = SecondsBetween(start, MonotonicNow());
    EXPECT_EQ(outcome.end, c.end) << c.name;
    EXPECT_EQ(outcome.code, c.code) << c.name;
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(outcome.result), outcome.received),
              c.result)
        << c.name;
    EXPECT_LT(took, c.seconds < 1 ? c.seconds + 0.5 : 5) << c.name;
  }
}

}  // namespace valkoris

#endif
