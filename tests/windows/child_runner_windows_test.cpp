// The child runner on Windows: this test program is started again as its
// own child for each job, which gets its context through the job pipe and
// gives its result through the result pipe (child_runner_contract_test has
// what every platform promises).
#include <cstdio>
#include <cstring>
#include <string>

#include <gtest/gtest.h>
#include <windows.h>

#include "common/child_runner.h"
#include "common/descriptor_io.h"
#include "tests/unit/child_cases.h"

namespace valkoris {
namespace {

int AccessViolation(int fd, void*) {
  WriteAll(fd, "x", 1);
  RaiseException(EXCEPTION_ACCESS_VIOLATION, 0, 0, nullptr);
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

// What a Windows child may do that the contract of every platform
// (child_runner_contract_test) leaves out: end by an exception, and find
// itself alone, with the null device for its standard handles.
TEST(ChildRunnerWindows, AWindowsChildEndsByItsExceptionAndIsAlone) {
  const ChildCase cases[] = {
      {"access violation", AccessViolation, 10, ChildEnd::kSignaled,
       static_cast<int>(EXCEPTION_ACCESS_VIOLATION), "x"},
      {"alone", IsAlone, 10, ChildEnd::kFinished, 0, "alone"},
  };
  ExpectChildEnds(cases);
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

}  // namespace
}  // namespace valkoris
