/*
 * Runs real child processes, first singly and then in a pool, and checks what the parent learns
 * about their end. The functions that take a descriptor run in the child; what they write there
 * and what they return is compared with the outcome. Deadlines are points on the monotonic clock,
 * counted from just before the start. The pool is opened, filled, collected until empty and then
 * closed.
 */
#include "common/child_runner.h"

#include <csignal>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>

#include <gtest/gtest.h>
#include <sys/types.h>
#include <unistd.h>

#include "common/descriptor_io.h"

namespace valkoris {
namespace {

void Sleep(double seconds) {
  timespec length = {static_cast<time_t>(seconds),
                     static_cast<long>((seconds - static_cast<time_t>(seconds)) * 1e9)};
  // An interrupted nanosleep stores the time still left in its second argument, so the loop sleeps
  // only the rest.
  while (nanosleep(&length, &length) != 0) {
  }
}

int WritesAndExits(int fd, void*) {
  WriteAll(fd, "result", 6);
  return 7;
}

// Never returns, so only the deadline can end it; the bytes written before the kill must still
// reach the caller.
int WritesAndHangs(int fd, void*) {
  WriteAll(fd, "partial", 7);
  for (;;) {
    Sleep(60);
  }
}

int DiesOfASignal(int fd, void*) {
  WriteAll(fd, "x", 1);
  // The default action of this signal ends the process, so the return below is not reached even if
  // another handling was inherited.
  signal(SIGUSR1, SIG_DFL);
  raise(SIGUSR1);
  return 0;
}

// More than any pipe holds: the caller keeps reading, so the child is never
// stuck, and keeps what fits.
int WritesTooMuch(int fd, void*) {
  static unsigned char bytes[1 << 18];
  std::memset(bytes, 'z', sizeof bytes);
  WriteAll(fd, bytes, sizeof bytes);
  return 0;
}

int IsAlone(int fd, void*) {
  // Standard input is the null device: at its end at once.
  char c;
  // Only 0 means end of input: a byte read would give 1, a closed descriptor -1.
  const bool nullInput = read(STDIN_FILENO, &c, 1) == 0;
  const bool ownGroup = getpgrp() == getpid();
  WriteAll(fd, nullInput && ownGroup ? "alone" : "shared", nullInput && ownGroup ? 5 : 6);
  return 0;
}

TEST(ChildRunner, EachWayAChildEnds) {
  struct Case {
    const char* name;
    ChildWork work;
    double seconds;
    ChildEnd end;
    // The work's return value after a normal end, the signal's number after a signal, 0 after a
    // kill at the deadline.
    int code;
    const char* result;
  } cases[] = {
      {"finished", WritesAndExits, 10, ChildEnd::kFinished, 7, "result"},
      {"killed at the deadline", WritesAndHangs, 0.2, ChildEnd::kKilledAtDeadline, 0, "partial"},
      {"died of a signal", DiesOfASignal, 10, ChildEnd::kSignaled, SIGUSR1, "x"},
      {"too much", WritesTooMuch, 10, ChildEnd::kFinished, 0, "zzzzzzzz"},
      {"alone", IsAlone, 10, ChildEnd::kFinished, 0, "alone"},
  };
  for (const Case& c : cases) {
    // Room for "partial" with its seven bytes, while "too much" fills all eight. No terminator is
    // stored, so the comparison below takes its length from the outcome.
    unsigned char buffer[8] = {};
    const MonotonicTime start = MonotonicNow();
    const ChildOutcome outcome =
        RunChild(c.work, nullptr, 0, SecondsAfter(start, c.seconds), buffer, sizeof buffer);
    const double took = SecondsBetween(start, MonotonicNow());
    EXPECT_EQ(outcome.end, c.end) << c.name;
    EXPECT_EQ(outcome.code, c.code) << c.name;
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(outcome.result), outcome.received),
              c.result)
        << c.name;
    EXPECT_LT(took, c.seconds + 1) << c.name;
  }
}

// A child that leaves a process behind holding its pipe ends when it ends,
// and what it left is killed with it.
int LeavesAHelper(int fd, void*) {
  const pid_t helper = fork();
  if (helper == 0) {
    Sleep(30);
    // Leaves at once, so the helper never returns into the code that the forked child would go on
    // to run.
    _exit(0);
  }
  WriteAll(fd, &helper, sizeof helper);
  return 0;
}

TEST(ChildRunner, WhatAChildLeavesDiesWithIt) {
  pid_t helper = 0;
  const MonotonicTime start = MonotonicNow();
  const ChildOutcome outcome = RunChild(LeavesAHelper, nullptr, 0, SecondsAfter(start, 20),
                                        reinterpret_cast<unsigned char*>(&helper), sizeof helper);
  // Far below the helper's 30 seconds and the deadline's 20: waiting for the helper to close the
  // pipe would show here.
  EXPECT_LT(SecondsBetween(start, MonotonicNow()), 5);
  ASSERT_EQ(outcome.end, ChildEnd::kFinished);
  ASSERT_EQ(outcome.received, sizeof helper);
  // Killed: gone, or a zombie of whoever adopted it, within a moment.
  bool gone = false;
  for (int i = 0; i < 200 && !gone; ++i) {
    char path[64];
    std::snprintf(path, sizeof path, "/proc/%ld/stat", static_cast<long>(helper));
    FILE* stat = std::fopen(path, "r");
    // Stays 'Z' when the process has no stat file any more, so a vanished helper counts as gone;
    // an unreadable line gives '?' and another try.
    char state = 'Z';
    if (stat != nullptr) {
      if (std::fscanf(stat, "%*d %*s %c", &state) != 1) {
        state = '?';
      }
      std::fclose(stat);
    }
    gone = state == 'Z' || state == 'X';
    if (!gone) {
      Sleep(0.01);
    }
  }
  EXPECT_TRUE(gone);
}

int SleepsItsTag(int fd, void* raw) {
  const double seconds = *static_cast<const double*>(raw);
  Sleep(seconds);
  WriteAll(fd, "done", 4);
  return 0;
}

// The pool gives back whichever child ends first, and a full pool asks the
// caller to collect one before it starts another.
TEST(ChildRunner, PoolCollectsInTheOrderTheChildrenEnd) {
  ChildPool pool;
  ASSERT_TRUE(OpenChildPool(pool, 3, 16));
  double seconds[] = {0.6, 0.05, 0.3};
  const MonotonicTime deadline = SecondsAfter(MonotonicNow(), 10);
  int error = 0;
  for (std::size_t i = 0; i < 3; ++i) {
    // The last member is the tag that comes back with the outcome, here the index of the sleep
    // time.
    const ChildJob job = {SleepsItsTag, &seconds[i], sizeof seconds[i], deadline, i};
    ASSERT_EQ(StartChild(pool, job, &error), ChildStart::kStarted);
  }
  const ChildJob more = {SleepsItsTag, &seconds[0], sizeof seconds[0], deadline, 9};
  EXPECT_EQ(StartChild(pool, more, &error), ChildStart::kWaitForOne);
  EXPECT_EQ(error, 0);
  EXPECT_EQ(RunningChildren(pool), 3u);
  // Sleeps of 0.05, 0.3 and 0.6 seconds belong to tags 1, 2 and 0, unlike the starting order 0, 1,
  // 2.
  const std::size_t order[] = {1, 2, 0};
  for (std::size_t expected : order) {
    ChildOutcome outcome;
    ASSERT_TRUE(CollectChild(pool, outcome));
    EXPECT_EQ(outcome.tag, expected);
    EXPECT_EQ(outcome.end, ChildEnd::kFinished);
    EXPECT_EQ(outcome.received, 4u);
  }
  ChildOutcome none;
  EXPECT_FALSE(CollectChild(pool, none));
  CloseChildPool(pool);
}

}  // namespace
}  // namespace valkoris
