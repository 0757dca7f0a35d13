// The child runner on Windows: this test program is started again as its
// own child for each job, which gets its context through the job pipe and
// gives its result through the result pipe.
#include <cstdio>
#include <cstring>
#include <string>

#include <gtest/gtest.h>
#include <windows.h>

#include "common/child_runner.h"
#include "common/descriptor_io.h"

namespace valkoris {
namespace {

int WritesAndExits(int fd, void*) {
  WriteAll(fd, "result", 6);
  return 7;
}

int WritesAndHangs(int fd, void*) {
  WriteAll(fd, "partial", 7);
  for (;;) {
    Sleep(60000);
  }
}

int AccessViolation(int fd, void*) {
  WriteAll(fd, "x", 1);
  RaiseException(EXCEPTION_ACCESS_VIOLATION, 0, 0, nullptr);
  return 0;
}

// More than the pipe holds: the caller keeps reading, so the child is never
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

// Standard input, output and error are the null device, not the caller's.
int IsAlone(int fd, void*) {
  char c;
  DWORD got = 1;
  const bool nullInput = ReadFile(GetStdHandle(STD_INPUT_HANDLE), &c, 1, &got, nullptr) && got == 0;
  const bool nullOutput = GetFileType(GetStdHandle(STD_OUTPUT_HANDLE)) == FILE_TYPE_CHAR &&
                          std::printf("lost\n") > 0 && std::fflush(stdout) == 0;
  WriteAll(fd, nullInput && nullOutput ? "alone" : "shared", nullInput && nullOutput ? 5 : 6);
  return 0;
}

TEST(ChildRunnerWindows, EachWayAChildEnds) {
  char context[] = "abc def";
  struct Case {
    const char* name;
    ChildWork work;
    double seconds;
    ChildEnd end;
    int code;
    const char* result;
  } cases[] = {
      {"finished", WritesAndExits, 10, ChildEnd::kFinished, 7, "result"},
      {"killed at the deadline", WritesAndHangs, 0.5, ChildEnd::kKilledAtDeadline, 0, "partial"},
      {"access violation", AccessViolation, 10, ChildEnd::kSignaled,
       static_cast<int>(EXCEPTION_ACCESS_VIOLATION), "x"},
      {"too much", WritesTooMuch, 10, ChildEnd::kFinished, 0, "zzzzzzzz"},
      {"its context", ReversesItsContext, 10, ChildEnd::kFinished, 0, "fed cba"},
      {"alone", IsAlone, 10, ChildEnd::kFinished, 0, "alone"},
  };
  for (const Case& c : cases) {
    unsigned char buffer[8] = {};
    const MonotonicTime start = MonotonicNow();
    const ChildOutcome outcome = RunChild(c.work, context, sizeof context,
                                          SecondsAfter(start, c.seconds), buffer, sizeof buffer);
    const double took = SecondsBetween(start, MonotonicNow());
    EXPECT_EQ(outcome.end, c.end) << c.name;
    EXPECT_EQ(outcome.code, c.code) << c.name;
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(buffer), outcome.received), c.result)
        << c.name;
    // Ended at the deadline, not long after it.
    EXPECT_LT(took, c.seconds < 1 ? c.seconds + 0.5 : 5) << c.name;
  }
}

TEST(ChildRunnerWindows, ACrashIsNamedByItsException) {
  struct Case {
    DWORD code;
    const char* words;
  } cases[] = {
      {EXCEPTION_ACCESS_VIOLATION, "exception 0xC0000005, access violation"},
      {EXCEPTION_STACK_OVERFLOW, "exception 0xC00000FD, stack overflow"},
      {0xC0001234, "exception 0xC0001234"},
  };
  for (const Case& c : cases) {
    char words[96];
    DescribeChildCrash(static_cast<int>(c.code), words, sizeof words);
    EXPECT_STREQ(words, c.words);
  }
}

// The pool bounds the children, and each outcome comes with its own tag.
TEST(ChildRunnerWindows, ThePoolBoundsItsChildren) {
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
