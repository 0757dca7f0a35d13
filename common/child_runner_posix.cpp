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

#include "common/descriptor_io.h"
#include "common/secure_wipe.h"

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

struct Slot {
  bool running;
  pid_t pid;
  int pipeFd;  // -1 once the pipe has ended
  int pidFd;   // -1: none
  bool pipeReady;
  bool pidReady;
  std::size_t tag;
  MonotonicTime deadline;
  std::size_t received;           // kept in the result, at most the pool's result size
  std::size_t total;              // read from the pipe
  unsigned char tail[kEndBytes];  // the last bytes read
};

}  // namespace

struct ChildPoolState {
  std::size_t places;
  std::size_t resultBytes;
  Slot* slots;
  unsigned char* results;  // places * resultBytes
  pollfd* polls;           // two per place
  std::size_t* owners;     // the slot of each pollfd
  pid_t* killed;           // ended or killed, not reaped yet
  std::size_t killedCount;
  std::size_t running;
  std::size_t nextService;  // where the next look at the slots begins
  MonotonicTime drainedAt;  // the last time every pipe was read
};

namespace {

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

unsigned char* ResultOf(ChildPoolState& pool, const Slot& slot) {
  return pool.results + static_cast<std::size_t>(&slot - pool.slots) * pool.resultBytes;
}

// The child and everything it started: its group, and the child itself in
// case it could not be made a group of its own.
void KillGroup(pid_t pid) {
  kill(-pid, SIGKILL);
  kill(pid, SIGKILL);
}

void ReapKilled(ChildPoolState& pool) {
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
  const std::size_t capacity = pool.places * kKilledPerPlace;
  if (pool.killedCount == capacity) {
    ReapKilled(pool);
  }
  if (pool.killedCount == capacity) {
    // Stuck in the kernel: the oldest is left to the system.
    std::memmove(pool.killed, pool.killed + 1, (capacity - 1) * sizeof(pid_t));
    --pool.killedCount;
  }
  pool.killed[pool.killedCount++] = pid;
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
void Drain(ChildPoolState& pool, Slot& slot) {
  unsigned char* result = ResultOf(pool, slot);
  unsigned char scratch[4096];
  while (slot.pipeFd >= 0) {
    const bool room = slot.received < pool.resultBytes;
    unsigned char* into = room ? result + slot.received : scratch;
    const std::size_t size = room ? pool.resultBytes - slot.received : sizeof scratch;
    const ssize_t got = read(slot.pipeFd, into, size);
    if (got > 0) {
      KeepTail(slot, into, static_cast<std::size_t>(got));
      if (room) {
        slot.received += static_cast<std::size_t>(got);
      }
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

// Ends the slot, whose group has been killed: the rest of the pipe is read,
// a child killed at its deadline reaped (or kept for later when it has not
// gone yet) and the place freed.
void Conclude(ChildPoolState& pool, Slot& slot, ChildEnd end, int code, MonotonicTime now,
              ChildOutcome& outcome) {
  Drain(pool, slot);
  CloseFd(slot.pipeFd);
  CloseFd(slot.pidFd);
  if (end == ChildEnd::kKilledAtDeadline) {
    int status = 0;
    if (waitpid(slot.pid, &status, WNOHANG) != slot.pid) {
      KeepKilled(pool, slot.pid);
    }
  }
  outcome.end = end;
  outcome.code = code;
  outcome.tag = slot.tag;
  outcome.result = ResultOf(pool, slot);
  outcome.received = slot.received;
  if (EndMarked(slot) && slot.total - kEndBytes < outcome.received) {
    outcome.received = slot.total - kEndBytes;  // the mark is not the result's
  }
  outcome.endedAt = now;
  slot.running = false;
  --pool.running;
}

// When the child has ended (it stays a zombie until reaped here, so its
// group cannot be taken by another), its outcome.
bool Ended(ChildPoolState& pool, Slot& slot, ChildOutcome& outcome) {
  siginfo_t info;
  std::memset(&info, 0, sizeof info);
  if (waitid(P_PID, static_cast<id_t>(slot.pid), &info, WEXITED | WNOHANG | WNOWAIT) != 0) {
    if (errno != ECHILD) {
      return false;
    }
    // Reaped by someone else: nothing more is known of its end, and its
    // number may be another's by now.
    Conclude(pool, slot, ChildEnd::kFinished, -1, MonotonicNow(), outcome);
    return true;
  }
  if (info.si_pid != slot.pid) {
    return false;
  }
  const MonotonicTime now = MonotonicNow();
  // The group first, while the zombie holds its number.
  KillGroup(slot.pid);
  int status = 0;
  while (waitpid(slot.pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (WIFSIGNALED(status)) {
    Conclude(pool, slot, ChildEnd::kSignaled, WTERMSIG(status), now, outcome);
  } else {
    Conclude(pool, slot, ChildEnd::kFinished, WIFEXITED(status) ? WEXITSTATUS(status) : -1, now,
             outcome);
  }
  return true;
}

int PollTimeoutMs(const ChildPoolState& pool, MonotonicTime now) {
  std::int64_t wait = INT64_MAX;
  for (std::size_t i = 0; i < pool.places; ++i) {
    const Slot& slot = pool.slots[i];
    if (!slot.running) {
      continue;
    }
    std::int64_t left = slot.deadline.nanoseconds - now.nanoseconds;
    if (slot.pidFd < 0 && left > kLookAgainNs) {
      left = kLookAgainNs;
    }
    const std::int64_t drain = pool.drainedAt.nanoseconds + kDrainEveryNs - now.nanoseconds;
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

// Waits for the next event of any running child and marks the slots it
// concerns.
void WaitForEvents(ChildPoolState& pool) {
  nfds_t polled = 0;
  for (std::size_t i = 0; i < pool.places; ++i) {
    Slot& slot = pool.slots[i];
    if (!slot.running) {
      continue;
    }
    if (slot.pipeFd >= 0) {
      // With a pidfd only the pipe's end wakes the caller (a hang-up is
      // told without being asked for); without one, everything written.
      pool.polls[polled] = pollfd{slot.pipeFd, static_cast<short>(slot.pidFd >= 0 ? 0 : POLLIN), 0};
      pool.owners[polled++] = i;
    }
    if (slot.pidFd >= 0) {
      pool.polls[polled] = pollfd{slot.pidFd, POLLIN, 0};
      pool.owners[polled++] = i;
    } else {
      // Looked at on every pass.
      slot.pidReady = true;
    }
  }
  const int ready = poll(pool.polls, polled, PollTimeoutMs(pool, MonotonicNow()));
  if (ready < 0 && errno != EINTR) {
    // Cannot wait on the descriptors: every child is looked at each
    // millisecond instead, until each has ended or its deadline has passed.
    const timespec pause = {0, kLookAgainNs};
    nanosleep(&pause, nullptr);
    for (std::size_t i = 0; i < pool.places; ++i) {
      pool.slots[i].pipeReady = pool.slots[i].pidReady = pool.slots[i].running;
    }
    return;
  }
  for (nfds_t i = 0; ready > 0 && i < polled; ++i) {
    if (pool.polls[i].revents == 0) {
      continue;
    }
    Slot& slot = pool.slots[pool.owners[i]];
    if (pool.polls[i].fd == slot.pipeFd) {
      slot.pipeReady = true;
    } else {
      slot.pidReady = true;
    }
  }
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
    CloseFd(pool.slots[i].pipeFd);
    CloseFd(pool.slots[i].pidFd);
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

bool OpenChildPool(ChildPool& pool, std::size_t places, std::size_t resultBytes) {
  pool.state = nullptr;
  // Children are waited for here: an ignored SIGCHLD, inherited from
  // whoever started the program, would have the system reap them unseen.
  struct sigaction child;
  if (sigaction(SIGCHLD, nullptr, &child) == 0 && child.sa_handler == SIG_IGN) {
    signal(SIGCHLD, SIG_DFL);
  }
  if (places == 0) {
    places = 1;
  }
  ChildPoolState* state = static_cast<ChildPoolState*>(std::calloc(1, sizeof(ChildPoolState)));
  if (state == nullptr) {
    return false;
  }
  state->places = places;
  state->resultBytes = resultBytes;
  state->slots = static_cast<Slot*>(std::calloc(places, sizeof(Slot)));
  state->results =
      static_cast<unsigned char*>(std::calloc(places, resultBytes > 0 ? resultBytes : 1));
  state->polls = static_cast<pollfd*>(std::calloc(2 * places, sizeof(pollfd)));
  state->owners = static_cast<std::size_t*>(std::calloc(2 * places, sizeof(std::size_t)));
  state->killed = static_cast<pid_t*>(std::calloc(places * kKilledPerPlace, sizeof(pid_t)));
  pool.state = state;
  if (state->slots == nullptr || state->results == nullptr || state->polls == nullptr ||
      state->owners == nullptr || state->killed == nullptr) {
    CloseChildPool(pool);
    return false;
  }
  for (std::size_t i = 0; i < places; ++i) {
    state->slots[i].pipeFd = -1;
    state->slots[i].pidFd = -1;
  }
  return true;
}

void CloseChildPool(ChildPool& pool) {
  ChildPoolState* state = pool.state;
  if (state == nullptr) {
    return;
  }
  if (state->slots != nullptr) {
    for (std::size_t i = 0; i < state->places; ++i) {
      Slot& slot = state->slots[i];
      if (slot.running) {
        KillGroup(slot.pid);
        ChildOutcome ignored;
        Conclude(*state, slot, ChildEnd::kKilledAtDeadline, 0, MonotonicNow(), ignored);
      }
    }
  }
  if (state->killed != nullptr) {
    // Those that have gone by now; the rest, still on their way out, are
    // left to the system.
    ReapKilled(*state);
  }
  if (state->results != nullptr) {
    SecureWipe(state->results, state->places * state->resultBytes);
  }
  std::free(state->slots);
  std::free(state->results);
  std::free(state->polls);
  std::free(state->owners);
  std::free(state->killed);
  std::free(state);
  pool.state = nullptr;
}

std::size_t RunningChildren(const ChildPool& pool) {
  return pool.state == nullptr ? 0 : pool.state->running;
}

namespace {

ChildStart StartChildOnce(ChildPool& pool, const ChildJob& job, int* error) {
  *error = 0;
  ChildPoolState* state = pool.state;
  if (state == nullptr) {
    *error = ENOMEM;
    return ChildStart::kFailed;
  }
  Slot* slot = nullptr;
  for (std::size_t i = 0; i < state->places && slot == nullptr; ++i) {
    slot = state->slots[i].running ? nullptr : &state->slots[i];
  }
  if (slot == nullptr) {
    return ChildStart::kWaitForOne;
  }
  // Killed children that have gone by now free their processes.
  ReapKilled(*state);
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) {
    *error = errno;
    return WantsResources(*error) ? ChildStart::kWaitForOne : ChildStart::kFailed;
  }
  SecureWipe(ResultOf(*state, *slot), slot->received);
  const pid_t parent = getpid();
  const pid_t pid = fork();
  if (pid == 0) {
    close(fds[0]);
    RunInChild(*state, job, fds[1], parent);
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
  slot->running = true;
  slot->pid = pid;
  slot->pipeFd = fds[0];
  slot->pidFd = OpenPidFd(pid);
  slot->pipeReady = false;
  slot->pidReady = false;
  slot->tag = job.tag;
  slot->deadline = job.deadline;
  slot->received = 0;
  slot->total = 0;
  std::memset(slot->tail, 0, sizeof slot->tail);
  ++state->running;
  return ChildStart::kStarted;
}

// Children on their way out hold processes and descriptors until they are
// gone, which takes moments: with none running, a start that failed for
// want of either waits for one of them (at most kOutWaitMs) before it fails.
constexpr int kOutWaitMs = 1000;

bool WaitForOneOnItsWayOut(ChildPoolState& pool) {
  const std::size_t before = pool.killedCount;
  for (int waited = 0; before > 0 && waited < kOutWaitMs; ++waited) {
    ReapKilled(pool);
    if (pool.killedCount < before) {
      return true;
    }
    const timespec pause = {0, 1000000};
    nanosleep(&pause, nullptr);
  }
  return false;
}

}  // namespace

ChildStart StartChild(ChildPool& pool, const ChildJob& job, int* error) {
  ChildStart started = StartChildOnce(pool, job, error);
  while (started == ChildStart::kWaitForOne && *error != 0 && RunningChildren(pool) == 0 &&
         WaitForOneOnItsWayOut(*pool.state)) {
    started = StartChildOnce(pool, job, error);
  }
  return started;
}

bool CollectChild(ChildPool& pool, ChildOutcome& outcome) {
  ChildPoolState* state = pool.state;
  if (state == nullptr || state->running == 0) {
    return false;
  }
  for (;;) {
    ReapKilled(*state);
    const MonotonicTime now = MonotonicNow();
    if (now.nanoseconds - state->drainedAt.nanoseconds >= kDrainEveryNs) {
      for (std::size_t i = 0; i < state->places; ++i) {
        state->slots[i].pipeReady = state->slots[i].running;
      }
      state->drainedAt = now;
    }
    // From where the last look ended, so that no place is always last.
    for (std::size_t n = 0; n < state->places; ++n) {
      const std::size_t i = (state->nextService + n) % state->places;
      Slot& slot = state->slots[i];
      if (!slot.running) {
        continue;
      }
      if (slot.pipeReady) {
        slot.pipeReady = false;
        Drain(*state, slot);
        if (slot.pipeFd < 0 && EndMarked(slot)) {
          // The work has returned and the child is on its way out: what it
          // started goes with it, and it is reaped later.
          KillGroup(slot.pid);
          const pid_t pid = slot.pid;
          Conclude(*state, slot, ChildEnd::kFinished, slot.tail[kEndBytes - 1], now, outcome);
          if (waitpid(pid, nullptr, WNOHANG) != pid) {
            KeepKilled(*state, pid);
          }
          state->nextService = i + 1;
          return true;
        }
      }
      if (slot.pidReady) {
        slot.pidReady = false;
        if (Ended(*state, slot, outcome)) {
          state->nextService = i + 1;
          return true;
        }
      }
      if (now.nanoseconds >= slot.deadline.nanoseconds) {
        KillGroup(slot.pid);
        Conclude(*state, slot, ChildEnd::kKilledAtDeadline, 0, now, outcome);
        state->nextService = i + 1;
        return true;
      }
    }
    WaitForEvents(*state);
  }
}

ChildOutcome RunChild(ChildWork work, void* context, std::size_t contextBytes,
                      MonotonicTime deadline, unsigned char* buffer, std::size_t size) {
  ChildOutcome outcome = {ChildEnd::kNotStarted, ENOMEM, 0, buffer, 0, MonotonicNow()};
  ChildPool pool;
  if (!OpenChildPool(pool, 1, size)) {
    return outcome;
  }
  const ChildJob job = {work, context, contextBytes, deadline, 0};
  int error = 0;
  if (StartChild(pool, job, &error) != ChildStart::kStarted) {
    outcome.code = error;
  } else if (CollectChild(pool, outcome)) {
    if (outcome.received > 0) {
      std::memcpy(buffer, outcome.result, outcome.received);
    }
    outcome.result = buffer;
    // A caller of one child at a time lives on: the child, which is on its
    // way out, is reaped (waited for a moment at most) rather than left.
    WaitForOneOnItsWayOut(*pool.state);
  }
  CloseChildPool(pool);
  return outcome;
}

void DescribeChildCrash(int code, char* words, std::size_t size) {
  std::snprintf(words, size, "signal %d, %s", code, strsignal(code));
}

}  // namespace valkoris
