#include "common/child_runner.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>

#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstddef>

#include "common/descriptor_io.h"
#include "tests/unit/child_cases.h"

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

int DiesOfASignal(int fd, void*) {
  WriteAll(fd, "x", 1);
  // The default action of this signal ends the process, so the return below is not reached even if
  // another handling was inherited.
  signal(SIGUSR1, SIG_DFL);
  raise(SIGUSR1);
  return 0;
}

// The caller's group and a descriptor it has open, as a child sees them.
pid_t callerGroup = 0;
int callerFd = -1;

int IsAlone(int fd, void*) {
  // Standard input is the null device: at its end at once.
  char c;
  const bool nullInput = read(STDIN_FILENO, &c, 1) == 0;
  const bool ownGroup = getpgrp() != callerGroup;
  const bool closed = fcntl(callerFd, F_GETFD) < 0 && errno == EBADF;
  const bool alone = nullInput && ownGroup && closed;
  WriteAll(fd, alone ? "alone" : "shared", alone ? 5 : 6);
  return 0;
}

// What a POSIX child may do that the contract of every platform
// (child_runner_contract_test) leaves out: die of a signal, and find itself
// alone, in a group of its own without the caller's descriptors.
TEST(ChildRunner, APosixChildDiesOfItsSignalAndIsAlone) {
  const ChildCase cases[] = {
      {"died of a signal", DiesOfASignal, 10, ChildEnd::kSignaled, SIGUSR1, "x"},
      {"alone", IsAlone, 10, ChildEnd::kFinished, 0, "alone"},
  };
  int callerPipe[2];
  ASSERT_EQ(pipe(callerPipe), 0);
  callerGroup = getpgrp();
  callerFd = callerPipe[1];
  ExpectChildEnds(cases);
  close(callerPipe[0]);
  close(callerPipe[1]);
}

// A child that leaves a process behind holding its pipe ends when it ends,
// and what it left is killed with it, also a process that left the group
// and the session, and one whose parent has gone.
int LeavesAHelper(int fd, void* raw) {
  const char how = *static_cast<const char*>(raw);
  int ends[2];
  if (pipe(ends) != 0) {
    return 1;
  }
  const pid_t helper = fork();
  if (helper == 0) {
    if (how != 'f') {
      setsid();
    }
    if (how == 'o' && fork() != 0) {
      _exit(0);  // its own child lives on, an orphan
    }
    const pid_t self = getpid();
    WriteAll(ends[1], &self, sizeof self);
    Sleep(30);
    _exit(0);
  }
  close(ends[1]);
  pid_t last = 0;
  std::size_t got = 0;
  ReadAll(ends[0], &last, sizeof last, &got);
  WriteAll(fd, &last, sizeof last);
  return 0;
}

bool Gone(pid_t pid) {
  for (int i = 0; i < 200; ++i) {
    char path[64];
    std::snprintf(path, sizeof path, "/proc/%ld/stat", static_cast<long>(pid));
    FILE* stat = std::fopen(path, "r");
    char state = 'Z';
    if (stat != nullptr) {
      if (std::fscanf(stat, "%*d %*s %c", &state) != 1) {
        state = '?';
      }
      std::fclose(stat);
    }
    if (state == 'Z' || state == 'X') {
      return true;
    }
    Sleep(0.01);
  }
  return false;
}

TEST(ChildRunner, WhatAChildLeavesDiesWithIt) {
  // f: forked; s: forked and setsid(); o: the orphan of a setsid() helper.
  for (char how : {'f', 's', 'o'}) {
    pid_t helper = 0;
    const MonotonicTime start = MonotonicNow();
    const ChildOutcome outcome = RunChild(LeavesAHelper, &how, sizeof how, SecondsAfter(start, 20),
                                          reinterpret_cast<unsigned char*>(&helper), sizeof helper);
    EXPECT_LT(SecondsBetween(start, MonotonicNow()), 5) << how;
    ASSERT_EQ(outcome.end, ChildEnd::kFinished) << how;
    ASSERT_EQ(outcome.received, sizeof helper) << how;
    ASSERT_GT(helper, 0) << how;
    // Killed: gone within a moment.
    EXPECT_TRUE(Gone(helper)) << how;
  }
}

// Every descriptor but the standard ones and the result's is closed in a
// child, by close_range or, where the system lacks it, one by one.
int OnlyResultOpen(int fd, void*) {
  char open[32] = "none";
  for (int other = STDERR_FILENO + 1; other < 64; ++other) {
    if (other != fd && fcntl(other, F_GETFD) >= 0) {
      std::snprintf(open, sizeof open, "%d", other);
    }
  }
  WriteAll(fd, open, std::strlen(open));
  return 0;
}

// In a process of its own (the filter cannot be taken back): descriptors
// on both sides of the result's, and close_range refused with ENOSYS when
// asked.
std::string OpenInChild(bool withoutCloseRange) {
  int report[2];
  if (pipe(report) != 0) {
    return "no pipe";
  }
  const pid_t pid = fork();
  if (pid == 0) {
    close(report[0]);
    int spare[2];
    for (int i = 0; i < 4; ++i) {
      if (pipe(spare) != 0) {
        _exit(1);
      }
    }
    dup2(spare[0], 40);
    if (withoutCloseRange) {
      sock_filter filter[] = {
          BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
          BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_close_range, 0, 1),
          BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | ENOSYS),
          BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
      };
      sock_fprog program = {sizeof filter / sizeof filter[0], filter};
      if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0 ||
          prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) != 0 ||
          syscall(__NR_close_range, 100, 100, 0) == 0 || errno != ENOSYS) {
        _exit(1);
      }
    }
    char open[32] = {};
    const ChildOutcome outcome =
        RunChild(OnlyResultOpen, nullptr, 0, SecondsAfter(MonotonicNow(), 10),
                 reinterpret_cast<unsigned char*>(open), sizeof open - 1);
    WriteAll(report[1], open, outcome.received);
    _exit(0);
  }
  close(report[1]);
  char text[32] = {};
  std::size_t got = 0;
  ReadAll(report[0], text, sizeof text - 1, &got);
  close(report[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? std::string(text, got) : "failed";
}

TEST(ChildRunner, NoInheritedDescriptorReachesTheWork) {
  EXPECT_EQ(OpenInChild(false), "none") << "close_range";
  EXPECT_EQ(OpenInChild(true), "none") << "one by one";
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
