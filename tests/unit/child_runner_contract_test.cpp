// What the child runner promises on every platform: a child's result and
// exit status, its end at the deadline with what it had written, a result
// larger than the pipe, the caller's context in the child, and a pool that
// bounds its children. How a child dies and what it shares with its caller
// differ: child_runner_test (POSIX) and child_runner_windows_test.
#include <chrono>
#include <cstring>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "common/child_runner.h"
#include "common/descriptor_io.h"
#include "tests/unit/child_cases.h"

namespace valkoris {
namespace {

int WritesAndExits(int fd, void*) {
  WriteAll(fd, "result", 6);
  return 7;
}

int WritesAndHangs(int fd, void*) {
  WriteAll(fd, "partial", 7);
  for (;;) {
    std::this_thread::sleep_for(std::chrono::seconds(60));
  }
}

// More than any pipe holds: the caller keeps reading, so the child is never
// stuck, and keeps what fits.
int WritesTooMuch(int fd, void*) {
  static unsigned char bytes[1 << 18];
  std::memset(bytes, 'z', sizeof bytes);
  WriteAll(fd, bytes, sizeof bytes);
  return 0;
}

// Its context, as it arrived, back in reverse.
int ReversesItsContext(int fd, void* context) {
  const char* text = static_cast<const char*>(context);
  std::string reversed(text, std::strlen(text));
  reversed.assign(reversed.rbegin(), reversed.rend());
  WriteAll(fd, reversed.data(), reversed.size());
  return 0;
}

TEST(ChildRunner, EachWayAChildEndsOnEveryPlatform) {
  const ChildCase cases[] = {
      {"finished", WritesAndExits, 10, ChildEnd::kFinished, 7, "result"},
      {"killed at the deadline", WritesAndHangs, 0.3, ChildEnd::kKilledAtDeadline, 0, "partial"},
      {"too much", WritesTooMuch, 10, ChildEnd::kFinished, 0, "zzzzzzzz"},
      {"its context", ReversesItsContext, 10, ChildEnd::kFinished, 0, "fed cba"},
  };
  ExpectChildEnds(cases);
}

// The pool bounds the children, and each outcome comes with its own tag.
TEST(ChildRunner, ThePoolBoundsItsChildren) {
  ChildPool pool;
  ASSERT_TRUE(OpenChildPool(pool, 2, 8));
  char context[] = "ab";
  const MonotonicTime deadline = SecondsAfter(MonotonicNow(), 10);
  int error = 0;
  for (std::size_t tag = 0; tag < 2; ++tag) {
    const ChildJob job = {ReversesItsContext, context, sizeof context, deadline, tag};
    ASSERT_EQ(StartChild(pool, job, &error), ChildStart::kStarted);
  }
  const ChildJob third = {ReversesItsContext, context, sizeof context, deadline, 2};
  EXPECT_EQ(StartChild(pool, third, &error), ChildStart::kWaitForOne);
  EXPECT_EQ(RunningChildren(pool), 2u);
  bool seen[2] = {};
  ChildOutcome outcome;
  while (CollectChild(pool, outcome)) {
    ASSERT_LT(outcome.tag, 2u);
    seen[outcome.tag] = true;
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(outcome.result), outcome.received), "ba");
  }
  EXPECT_TRUE(seen[0] && seen[1]);
  CloseChildPool(pool);
}

}  // namespace
}  // namespace valkoris
