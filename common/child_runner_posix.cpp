#include "common/child_runner.h"

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include <fcntl.h>
#include <poll.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include "common/child_pool.h"
#include "common/descriptor_io.h"

namespace valkoris {

namespace {

// Without a pidfd (an old kernel, or no descriptor left for one) a running
// child's end is looked for this often.
constexpr std::int64_t kLookAgainNs = 1000000;
// Children ended or killed but not reaped yet, per place: such a process
// goes within a moment, and each look at the pool reaps those gone.
constexpr std::size_t kKilledPerPlace = 4;
// A child whose work has returned writes this mark and its exit status
// after the result, and closes the pipe: the caller takes the outcome at the
// pipe's end and need not wait until the process is gone (its exit, which
// unmaps a driver and its libraries, then runs beside the caller's next
// work; the process is reaped later).
constexpr unsigned char kEndMark[] = {0, 'V', 'K', 'E', 'N', 'D', 0xff};
constexpr std::size_t kEndBytes = sizeof kEndMark + 1;
// A running child's pipe wakes the caller only at its end; what the child
// writes meanwhile is read this often, so that a child whose result does
// not fit into the pipe waits at most that long for each pipeful.
constexpr std::int64_t kDrainEveryNs = 10000000;
// The status of a child that could not be given the null device.
constexpr int kSetupFailed = 127;
// With none running, a start that failed for want of processes or
// descriptors waits this long at most for a child on its way out.
constexpr int kOutWaitMs = 1000;

struct Slot {
  pid_t pid;
  int pipeFd;  // -1 once the pipe has ended
  int pidFd;   // -1: none
  bool pipeReady;
  bool pidReady;
  std::size_t total;              // read from the pipe
  unsigned char tail[kEndBytes];  // the last bytes read
};

}  // namespace

struct child_pool::SystemPool {
  Slot* slots;
  pollfd* polls;        // two per place
  std::size_t* owners;  // the place of each pollfd
  pid_t* killed;        // ended or killed, not reaped yet
  std::size_t killedCount;
  MonotonicTime drainedAt;  // the last time every pipe was read
};

namespace {

using child_pool::SystemPool;

int OpenPidFd(pid_t pid) {
#ifdef SYS_pidfd_open
  const long fd = syscall(SYS_pidfd_open, pid, 0);
  return fd < 0 ? -1 : static_cast<int>(fd);
#else
  (void)pid;
  return -1;
#endif
}

void CloseFd(int& fd) {
  if (fd >= 0) {
    close(fd);
    fd = -1;
  }
}

bool WantsResources(int error) {
  return error == EAGAIN || error == EMFILE || error == ENFILE || error == ENOMEM;
}

// The child and everything it started: its group, and the child itself in
// case it could not be made a group of its own.
void KillGroup(pid_t pid) {
  kill(-pid, SIGKILL);
  kill(pid, SIGKILL);
}

void ReapKilled(SystemPool& pool) {
  std::size_t kept = 0;
  for (std::size_t i = 0; i < pool.killedCount; ++i) {
    const pid_t reaped = waitpid(pool.killed[i], nullptr, WNOHANG);
    if (reaped == 0 || (reaped < 0 && errno == EINTR)) {
      pool.killed[kept++] = pool.killed[i];
    }
  }
  pool.killedCount = kept;
}

void KeepKilled(ChildPoolState& pool, pid_t pid) {
  SystemPool& system = *pool.system;
  const std::size_t capacity = pool.places * kKilledPerPlace;
  if (system.killedCount == capacity) {
    ReapKilled(system);
  }
  if (system.killedCount == capacity) {
    // Stuck in the kernel: the oldest is left to the system.
    std::memmove(system.killed, system.killed + 1, (capacity - 1) * sizeof(pid_t));
    --system.killedCount;
  }
  system.killed[system.killedCount++] = pid;
}

void KeepTail(Slot& slot, const unsigned char* bytes, std::size_t size) {
  if (size >= kEndBytes) {
    std::memcpy(slot.tail, bytes + size - kEndBytes, kEndBytes);
  } else {
    std::memmove(slot.tail, slot.tail + size, kEndBytes - size);
    std::memcpy(slot.tail + kEndBytes - size, bytes, size);
  }
  slot.total += size;
}

// The work returned: its end mark is the last thing in the pipe.
bool EndMarked(const Slot& slot) {
  return slot.total >= kEndBytes && std::memcmp(slot.tail, kEndMark, sizeof kEndMark) == 0;
}

// Reads what the pipe holds now; closes it at its end.
void Drain(ChildPoolState& pool, std::size_t place) {
  Slot& slot = pool.system->slots[place];
  unsigned char scratch[4096];
  while (slot.pipeFd >= 0) {
    std::size_t size = 0;
    unsigned char* into = child_pool::ReadInto(pool, place, scratch, sizeof scratch, &size);
    const ssize_t got = read(slot.pipeFd, into, size);
    if (got > 0) {
      KeepTail(slot, into, static_cast<std::size_t>(got));
      child_pool::CountRead(pool, place, static_cast<std::size_t>(got));
      continue;
    }
    if (got < 0 && errno == EINTR) {
      continue;
    }
    if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      return;
    }
    CloseFd(slot.pipeFd);
  }
}

// Ends the place, whose group has been killed: the rest of the pipe is read,
// a child killed at its deadline reaped (or kept for later when it has not
// gone yet) and the place freed.
void Conclude(ChildPoolState& pool, std::size_t place, ChildEnd end, int code, MonotonicTime now,
              ChildOutcome& outcome) {
  Slot& slot = pool.system->slots[place];
  Drain(pool, place);
  CloseFd(slot.pipeFd);
  CloseFd(slot.pidFd);
  if (end == ChildEnd::kKilledAtDeadline) {
    int status = 0;
    if (waitpid(slot.pid, &status, WNOHANG) != slot.pid) {
      KeepKilled(pool, slot.pid);
    }
  }
  std::size_t received = pool.slots[place].received;
  if (EndMarked(slot) && slot.total - kEndBytes < received) {
    received = slot.total - kEndBytes;  // the mark is not the result's
  }
  child_pool::FreePlace(pool, place, end, code, received, now, outcome);
}

// When the child has ended (it stays a zombie until reaped here, so its
// group cannot be taken by another), its outcome.
bool Ended(ChildPoolState& pool, std::size_t place, ChildOutcome& outcome) {
  const pid_t pid = pool.system->slots[place].pid;
  siginfo_t info;
  std::memset(&info, 0, sizeof info);
  if (waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) != 0) {
    if (errno != ECHILD) {
      return false;
    }
    // Reaped by someone else: nothing more is known of its end, and its
    // number may be another's by now.
    Conclude(pool, place, ChildEnd::kFinished, -1, MonotonicNow(), outcome);
    return true;
  }
  if (info.si_pid != pid) {
    return false;
  }
  const MonotonicTime now = MonotonicNow();
  // The group first, while the zombie holds its number.
  KillGroup(pid);
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (WIFSIGNALED(status)) {
    Conclude(pool, place, ChildEnd::kSignaled, WTERMSIG(status), now, outcome);
  } else {
    Conclude(pool, place, ChildEnd::kFinished, WIFEXITED(status) ? WEXITSTATUS(status) : -1, now,
             outcome);
  }
  return true;
}

int PollTimeoutMs(const ChildPoolState& pool, MonotonicTime now) {
  std::int64_t wait = INT64_MAX;
  for (std::size_t i = 0; i < pool.places; ++i) {
    if (!pool.slots[i].running) {
      continue;
    }
    const Slot& slot = pool.system->slots[i];
    std::int64_t left = pool.slots[i].deadline.nanoseconds - now.nanoseconds;
    if (slot.pidFd < 0 && left > kLookAgainNs) {
      left = kLookAgainNs;
    }
    const std::int64_t drain = pool.system->drainedAt.nanoseconds + kDrainEveryNs - now.nanoseconds;
    if (slot.pipeFd >= 0 && left > drain) {
      left = drain;
    }
    wait = left < wait ? left : wait;
  }
  if (wait <= 0) {
    return 0;
  }
  const std::int64_t ms = (wait + 999999) / 1000000;
  return ms > INT_MAX ? INT_MAX : static_cast<int>(ms);
}

[[noreturn]] void RunInChild(ChildPoolState& pool, const ChildJob& job, int resultFd,
                             pid_t parent) {
  // A group of its own, which the caller kills as a whole; and no life
  // beyond the caller's.
  setpgid(0, 0);
  prctl(PR_SET_PDEATHSIG, SIGKILL, 0, 0, 0);
  if (getppid() != parent) {
    _exit(kSetupFailed);
  }
  for (std::size_t i = 0; i < pool.places; ++i) {
    CloseFd(pool.system->slots[i].pipeFd);
    CloseFd(pool.system->slots[i].pidFd);
  }
  if (resultFd <= STDERR_FILENO) {
    resultFd = fcntl(resultFd, F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
  }
  const int devNull = open("/dev/null", O_RDWR);
  if (resultFd < 0 || devNull < 0) {
    _exit(kSetupFailed);
  }
  for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
    if (dup2(devNull, fd) != fd) {
      _exit(kSetupFailed);
    }
  }
  if (devNull > STDERR_FILENO) {
    close(devNull);
  }
  const int status = job.work(resultFd, job.context) & 0xff;
  unsigned char end[kEndBytes];
  std::memcpy(end, kEndMark, sizeof kEndMark);
  end[kEndBytes - 1] = static_cast<unsigned char>(status);
  if (WriteAll(resultFd, end, sizeof end)) {
    close(resultFd);
  }
  // No exit handlers, no stdio flush: the caller's buffers and a driver's
  // handlers are not this process's to run.
  _exit(status);
}

}  // namespace

namespace child_pool {

bool OpenSystemPool(ChildPoolState& pool) {
  // Children are waited for here: an ignored SIGCHLD, inherited from
  // whoever started the program, would have the system reap them unseen.
  struct sigaction child;
  if (sigaction(SIGCHLD, nullptr, &child) == 0 && child.sa_handler == SIG_IGN) {
    signal(SIGCHLD, SIG_DFL);
  }
  const std::size_t places = pool.places;
  SystemPool* system = static_cast<SystemPool*>(std::calloc(1, sizeof(SystemPool)));
  if (system == nullptr) {
    return false;
  }
  pool.system = system;
  system->slots = static_cast<Slot*>(std::calloc(places, sizeof(Slot)));
  system->polls = static_cast<pollfd*>(std::calloc(2 * places, sizeof(pollfd)));
  system->owners = static_cast<std::size_t*>(std::calloc(2 * places, sizeof(std::size_t)));
  system->killed = static_cast<pid_t*>(std::calloc(places * kKilledPerPlace, sizeof(pid_t)));
  if (system->slots == nullptr || system->polls == nullptr || system->owners == nullptr ||
      system->killed == nullptr) {
    return false;
  }
  for (std::size_t i = 0; i < places; ++i) {
    system->slots[i].pipeFd = -1;
    system->slots[i].pidFd = -1;
  }
  return true;
}

void CloseSystemPool(ChildPoolState& pool) {
  SystemPool* system = pool.system;
  if (system == nullptr) {
    return;
  }
  if (system->killed != nullptr) {
    ReapKilled(*system);
  }
  std::free(system->slots);
  std::free(system->polls);
  std::free(system->owners);
  std::free(system->killed);
  std::free(system);
  pool.system = nullptr;
}

int RefusedJob(const ChildJob&) { return 0; }

ChildStart StartInPlace(ChildPoolState& pool, std::size_t place, const ChildJob& job, int* error) {
  // Killed children that have gone by now free their processes.
  ReapKilled(*pool.system);
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) {
    *error = errno;
    return WantsResources(*error) ? ChildStart::kWaitForOne : ChildStart::kFailed;
  }
  const pid_t parent = getpid();
  const pid_t pid = fork();
  if (pid == 0) {
    close(fds[0]);
    RunInChild(pool, job, fds[1], parent);
  }
  const int forkError = errno;
  close(fds[1]);
  if (pid < 0) {
    close(fds[0]);
    *error = forkError;
    return WantsResources(forkError) ? ChildStart::kWaitForOne : ChildStart::kFailed;
  }
  // Both sides make the group, so that it exists whichever runs first.
  setpgid(pid, pid);
  fcntl(fds[0], F_SETFL, fcntl(fds[0], F_GETFL) | O_NONBLOCK);
  Slot& slot = pool.system->slots[place];
  slot.pid = pid;
  slot.pipeFd = fds[0];
  slot.pidFd = OpenPidFd(pid);
  slot.pipeReady = false;
  slot.pidReady = false;
  slot.total = 0;
  std::memset(slot.tail, 0, sizeof slot.tail);
  return ChildStart::kStarted;
}

MonotonicTime BeginLook(ChildPoolState& pool) {
  SystemPool& system = *pool.system;
  ReapKilled(system);
  const MonotonicTime now = MonotonicNow();
  if (now.nanoseconds - system.drainedAt.nanoseconds >= kDrainEveryNs) {
    for (std::size_t i = 0; i < pool.places; ++i) {
      system.slots[i].pipeReady = pool.slots[i].running;
    }
    system.drainedAt = now;
  }
  return now;
}

bool LookAtPlace(ChildPoolState& pool, std::size_t place, MonotonicTime now,
                 ChildOutcome& outcome) {
  Slot& slot = pool.system->slots[place];
  if (slot.pipeReady) {
    slot.pipeReady = false;
    Drain(pool, place);
    if (slot.pipeFd < 0 && EndMarked(slot)) {
      // The work has returned and the child is on its way out: what it
      // started goes with it, and it is reaped later.
      KillGroup(slot.pid);
      const pid_t pid = slot.pid;
      Conclude(pool, place, ChildEnd::kFinished, slot.tail[kEndBytes - 1], now, outcome);
      if (waitpid(pid, nullptr, WNOHANG) != pid) {
        KeepKilled(pool, pid);
      }
      return true;
    }
  }
  if (slot.pidReady) {
    slot.pidReady = false;
    return Ended(pool, place, outcome);
  }
  return false;
}

void KillInPlace(ChildPoolState& pool, std::size_t place, MonotonicTime now,
                 ChildOutcome& outcome) {
  KillGroup(pool.system->slots[place].pid);
  Conclude(pool, place, ChildEnd::kKilledAtDeadline, 0, now, outcome);
}

// Marks the places that the next event concerns.
void WaitForEvents(ChildPoolState& pool) {
  SystemPool& system = *pool.system;
  nfds_t polled = 0;
  for (std::size_t i = 0; i < pool.places; ++i) {
    if (!pool.slots[i].running) {
      continue;
    }
    Slot& slot = system.slots[i];
    if (slot.pipeFd >= 0) {
      // With a pidfd only the pipe's end wakes the caller (a hang-up is
      // told without being asked for); without one, everything written.
      system.polls[polled] =
          pollfd{slot.pipeFd, static_cast<short>(slot.pidFd >= 0 ? 0 : POLLIN), 0};
      system.owners[polled++] = i;
    }
    if (slot.pidFd >= 0) {
      system.polls[polled] = pollfd{slot.pidFd, POLLIN, 0};
      system.owners[polled++] = i;
    } else {
      // Looked at on every pass.
      slot.pidReady = true;
    }
  }
  const int ready = poll(system.polls, polled, PollTimeoutMs(pool, MonotonicNow()));
  if (ready < 0 && errno != EINTR) {
    // Cannot wait on the descriptors: every child is looked at each
    // millisecond instead, until each has ended or its deadline has passed.
    const timespec pause = {0, kLookAgainNs};
    nanosleep(&pause, nullptr);
    for (std::size_t i = 0; i < pool.places; ++i) {
      system.slots[i].pipeReady = system.slots[i].pidReady = pool.slots[i].running;
    }
    return;
  }
  for (nfds_t i = 0; ready > 0 && i < polled; ++i) {
    if (system.polls[i].revents == 0) {
      continue;
    }
    Slot& slot = system.slots[system.owners[i]];
    if (system.polls[i].fd == slot.pipeFd) {
      slot.pipeReady = true;
    } else {
      slot.pidReady = true;
    }
  }
}

bool WaitForOneOnItsWayOut(ChildPoolState& pool) {
  SystemPool& system = *pool.system;
  const std::size_t before = system.killedCount;
  for (int waited = 0; before > 0 && waited < kOutWaitMs; ++waited) {
    ReapKilled(system);
    if (system.killedCount < before) {
      return true;
    }
    const timespec pause = {0, 1000000};
    nanosleep(&pause, nullptr);
  }
  return false;
}

}  // namespace child_pool

void* AllocateUninherited(std::size_t count, std::size_t size) {
  if (size != 0 && count > SIZE_MAX / size) {
    return nullptr;
  }
  const std::size_t bytes = count * size > 0 ? count * size : 1;
  void* memory = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (memory == MAP_FAILED) {
    return nullptr;
  }
  // Not mapped in a child at all: a fork copies nothing of it.
  madvise(memory, bytes, MADV_DONTFORK);
  return memory;
}

void FreeUninherited(void* memory, std::size_t count, std::size_t size) {
  if (memory != nullptr) {
    munmap(memory, count * size > 0 ? count * size : 1);
  }
}

void DescribeChildCrash(int code, char* words, std::size_t size) {
  std::snprintf(words, size, "signal %d, %s", code, strsignal(code));
}

}  // namespace valkoris
