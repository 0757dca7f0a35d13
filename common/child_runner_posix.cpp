#include "common/child_runner.h"

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <initializer_list>

#include <fcntl.h>
#include <poll.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/socket.h>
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
// What the keeper tells on its line once it has forked: that it keeps the
// check's processes, or that the work runs in it alone.
constexpr unsigned char kKept = 'K';
constexpr unsigned char kAlone = 'A';
// How long the caller waits at most for that word when it ends a check
// that has only just started (the keeper may not have run yet).
constexpr int kToldWaitMs = 1000;
// With none running, a start that failed for want of processes or
// descriptors waits this long at most for a child on its way out.
constexpr int kOutWaitMs = 1000;
// At the pool's close, the children ended or killed are waited for this
// long at most (a process stuck in the kernel cannot be reaped).
constexpr int kCloseWaitMs = 1000;
// The keeper keeps the deadline too, this much later than the caller, for
// a caller that is stopped: a caller that runs hangs up at the deadline and
// tells the check killed at it.
constexpr std::int64_t kKeeperGraceNs = 1000000000;

// A check is two processes. The caller's child is the keeper: a group of
// its own, outside whatever group the caller is killed with, and the
// reaper of every orphan below it. The keeper forks the worker, which runs
// the work, and watches its line from the caller: when the line hangs up
// (the caller closed it, or ended in any way, SIGKILL included), when the
// worker ends, or at the deadline, the keeper kills every process below it
// until none is left, even one that left the group with setsid(), and then
// ends as the worker ended. A worker's parent-death signal alone could not
// do this: it follows the thread that forked it, and the worker's own
// children are not bound to it at all. The caller does not wait for the
// keeper's fork: the keeper tells on the line that it keeps the check, and
// the caller reads that only when it ends the check. Where the system has
// no process left for a worker, the keeper runs the work itself, and the
// caller kills its group as a whole, as it would a lone child.
struct Slot {
  pid_t pid;           // the keeper
  int pipeFd;          // -1 once the pipe has ended
  int pidFd;           // -1: none
  int lineFd;          // the keeper's line; closing it ends the check's processes
  unsigned char told;  // kKept, kAlone, or 0 before the keeper has told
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
  // What a result that does not fit is read into and dropped. On the stack
  // it would put every read's frame on a page of its own, which the caller
  // writes, and so copies, after each start.
  unsigned char scratch[4096];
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

// The child's group, and the child itself in case it could not be made a
// group of its own: what is left of an ended keeper's group (had it been
// killed from outside), or a check whose work runs in the keeper alone.
void KillGroup(pid_t pid) {
  kill(-pid, SIGKILL);
  kill(pid, SIGKILL);
}

// Ends the check's processes of a place whose child has not been reaped:
// its keeper's line is hung up, so that the keeper kills everything below
// it; a check without a keeper (one that could not fork its worker, or
// that did not tell within a moment) is killed as a group.
void EndProcesses(Slot& slot) {
  if (slot.told == 0 && slot.lineFd >= 0) {
    pollfd line = {slot.lineFd, POLLIN, 0};
    if (poll(&line, 1, kToldWaitMs) > 0) {
      unsigned char word = 0;
      if (read(slot.lineFd, &word, 1) == 1) {
        slot.told = word;
      }
    }
  }
  CloseFd(slot.lineFd);
  if (slot.told != kKept) {
    KillGroup(slot.pid);
  }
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
  unsigned char* scratch = pool.system->scratch;
  while (slot.pipeFd >= 0) {
    std::size_t size = 0;
    unsigned char* into =
        child_pool::ReadInto(pool, place, scratch, sizeof pool.system->scratch, &size);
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

// Ends the place, whose processes have been ended: the rest of the pipe is
// read, a child killed at its deadline reaped (or kept for later when it
// has not gone yet) and the place freed.
void Conclude(ChildPoolState& pool, std::size_t place, ChildEnd end, int code, MonotonicTime now,
              ChildOutcome& outcome) {
  Slot& slot = pool.system->slots[place];
  CloseFd(slot.lineFd);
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
  // The group first, while the zombie holds its number: a keeper that ended
  // by itself has left nothing, one killed from outside may have.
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

// Closes the descriptors first to last. Without close_range (an old
// kernel), one by one up to the descriptor limit.
void CloseRange(unsigned first, unsigned last) {
  if (first > last) {
    return;
  }
#ifdef SYS_close_range
  if (syscall(SYS_close_range, first, last, 0) == 0) {
    return;
  }
#endif
  const long limit = sysconf(_SC_OPEN_MAX);
  const unsigned most = limit > 0 && limit <= INT_MAX ? static_cast<unsigned>(limit - 1) : 65535U;
  for (unsigned fd = first; fd <= last && fd <= most; ++fd) {
    close(static_cast<int>(fd));
  }
}

// Only the standard descriptors, the null device's, and the two that are
// kept: nothing the caller had open reaches a driver or its helpers.
bool KeepOnlyDescriptors(int& first, int& second) {
  for (int* fd : {&first, &second}) {
    if (*fd <= STDERR_FILENO) {
      *fd = fcntl(*fd, F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
      if (*fd < 0) {
        return false;
      }
    }
  }
  const int devNull = open("/dev/null", O_RDWR | O_CLOEXEC);
  if (devNull < 0) {
    return false;
  }
  for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
    if (dup2(devNull, fd) != fd) {
      return false;
    }
  }
  if (devNull > STDERR_FILENO) {
    close(devNull);
  }
  const unsigned low = static_cast<unsigned>(first < second ? first : second);
  const unsigned high = static_cast<unsigned>(first < second ? second : first);
  CloseRange(STDERR_FILENO + 1, low - 1);
  CloseRange(low + 1, high - 1);
  CloseRange(high + 1, ~0U);
  return true;
}

// Kills every child of the keeper that /proc lists. Each is a child not
// reaped yet, whose number no other process can have; its children become
// the keeper's own when it is gone.
void KillChildren() {
  char path[64];
  std::snprintf(path, sizeof path, "/proc/self/task/%ld/children", static_cast<long>(getpid()));
  const int fd = open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    return;
  }
  char buffer[512];
  long pid = 0;
  for (;;) {
    const ssize_t got = read(fd, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) {
      continue;
    }
    if (got <= 0) {
      break;
    }
    for (ssize_t i = 0; i < got; ++i) {
      if (buffer[i] >= '0' && buffer[i] <= '9') {
        pid = pid * 10 + (buffer[i] - '0');
      } else if (pid > 0) {
        kill(static_cast<pid_t>(pid), SIGKILL);
        pid = 0;
      }
    }
  }
  if (pid > 0) {
    kill(static_cast<pid_t>(pid), SIGKILL);
  }
  close(fd);
}

// Kills and reaps every process below the keeper until none is left: those
// orphaned by a kill come to the keeper and are killed in the next round.
// The worker's status is kept when it is reaped here first.
void EndDescendants(pid_t worker, int* status, bool* ended) {
  for (;;) {
    int got = 0;
    pid_t reaped;
    while ((reaped = waitpid(-1, &got, WNOHANG)) > 0 || (reaped < 0 && errno == EINTR)) {
      if (reaped == worker && !*ended) {
        *status = got;
        *ended = true;
      }
    }
    if (reaped < 0) {
      return;  // ECHILD: none left
    }
    KillChildren();
    reaped = waitpid(-1, &got, 0);
    if (reaped == worker && !*ended) {
      *status = got;
      *ended = true;
    }
  }
}

// Waits until the line hangs up, the worker ends (true, with its status) or
// the deadline passes.
bool WatchWorker(int lineFd, pid_t worker, MonotonicTime deadline, int* status) {
  const int workerFd = OpenPidFd(worker);
  pollfd polls[2] = {{lineFd, POLLIN, 0}, {workerFd, POLLIN, 0}};
  bool ended = false;
  for (;;) {
    const pid_t reaped = waitpid(worker, status, WNOHANG);
    if (reaped == worker) {
      ended = true;
      break;
    }
    const std::int64_t left = deadline.nanoseconds - MonotonicNow().nanoseconds;
    if (left <= 0 || (reaped < 0 && errno != EINTR)) {
      break;
    }
    std::int64_t wait = workerFd < 0 && left > kLookAgainNs ? kLookAgainNs : left;
    wait = (wait + 999999) / 1000000;
    const int ready =
        poll(polls, workerFd < 0 ? 1 : 2, wait > INT_MAX ? INT_MAX : static_cast<int>(wait));
    if (ready > 0 && polls[0].revents != 0) {
      break;  // hung up: the caller has taken the outcome, or is gone
    }
  }
  if (workerFd >= 0) {
    close(workerFd);
  }
  return ended;
}

// Ends the keeper as its worker ended, so that the caller sees the
// worker's exit status or the signal it died of.
[[noreturn]] void EndLike(int status) {
  if (WIFSIGNALED(status)) {
    const int signal = WTERMSIG(status);
    struct sigaction action;
    std::memset(&action, 0, sizeof action);
    action.sa_handler = SIG_DFL;
    sigaction(signal, &action, nullptr);
    sigset_t only;
    sigemptyset(&only);
    sigaddset(&only, signal);
    sigprocmask(SIG_UNBLOCK, &only, nullptr);
    kill(getpid(), signal);
    _exit(128 + signal);
  }
  _exit(WIFEXITED(status) ? WEXITSTATUS(status) : kSetupFailed);
}

[[noreturn]] void RunWorker(const ChildJob& job, int resultFd, pid_t keeper) {
  // No life beyond the keeper's (if it was killed from outside).
  prctl(PR_SET_PDEATHSIG, SIGKILL, 0, 0, 0);
  if (getppid() != keeper) {
    _exit(kSetupFailed);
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

// The keeper: forks the worker and tells the caller so on its line, then
// ends the check's processes when it is time. Without a process for the
// worker it runs the work itself and tells the caller that it is alone.
[[noreturn]] void RunKeeper(const ChildJob& job, int resultFd, int lineFd, pid_t parent) {
  setpgid(0, 0);
  if (getppid() != parent || !KeepOnlyDescriptors(resultFd, lineFd)) {
    _exit(kSetupFailed);
  }
  prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0);
  const pid_t keeper = getpid();
  const pid_t worker = fork();
  if (worker == 0) {
    close(lineFd);
    RunWorker(job, resultFd, keeper);
  }
  if (worker < 0) {
    // No process left for a worker (a process limit): the work runs here,
    // as the only process of the group, which the caller kills as a whole.
    prctl(PR_SET_CHILD_SUBREAPER, 0, 0, 0, 0);
    WriteAll(lineFd, &kAlone, 1);
    close(lineFd);
    RunWorker(job, resultFd, parent);
  }
  close(resultFd);
  if (!WriteAll(lineFd, &kKept, 1)) {
    kill(worker, SIGKILL);  // the caller has gone already
  }
  int status = 0;
  const MonotonicTime last = {job.deadline.nanoseconds < INT64_MAX - kKeeperGraceNs
                                  ? job.deadline.nanoseconds + kKeeperGraceNs
                                  : INT64_MAX};
  bool ended = WatchWorker(lineFd, worker, last, &status);
  EndDescendants(worker, &status, &ended);
  if (!ended) {
    _exit(kSetupFailed);
  }
  EndLike(status);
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
    system->slots[i].lineFd = -1;
  }
  return true;
}

void CloseSystemPool(ChildPoolState& pool) {
  SystemPool* system = pool.system;
  if (system == nullptr) {
    return;
  }
  // Every child ended or killed is reaped before the pool goes, so that
  // none is left as a zombie: a keeper ends once everything below it is
  // gone, which takes moments. Each is waited for on its pidfd (without
  // one, looked at each millisecond).
  const std::int64_t until = MonotonicNow().nanoseconds + kCloseWaitMs * std::int64_t{1000000};
  for (ReapKilled(*system); system->killed != nullptr && system->killedCount > 0;
       ReapKilled(*system)) {
    const std::int64_t left = until - MonotonicNow().nanoseconds;
    if (left <= 0) {
      break;
    }
    const int fd = OpenPidFd(system->killed[0]);
    if (fd >= 0) {
      pollfd end = {fd, POLLIN, 0};
      poll(&end, 1, static_cast<int>((left + 999999) / 1000000));
      close(fd);
    } else {
      const timespec pause = {0, kLookAgainNs};
      nanosleep(&pause, nullptr);
    }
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
  int line[2];
  if (pipe2(fds, O_CLOEXEC) != 0) {
    *error = errno;
    return WantsResources(*error) ? ChildStart::kWaitForOne : ChildStart::kFailed;
  }
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, line) != 0) {
    *error = errno;
    close(fds[0]);
    close(fds[1]);
    return WantsResources(*error) ? ChildStart::kWaitForOne : ChildStart::kFailed;
  }
  const pid_t parent = getpid();
  const pid_t pid = fork();
  if (pid == 0) {
    close(fds[0]);
    close(line[0]);
    RunKeeper(job, fds[1], line[1], parent);
  }
  const int forkError = errno;
  close(fds[1]);
  close(line[1]);
  if (pid < 0) {
    close(fds[0]);
    close(line[0]);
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
  slot.lineFd = line[0];
  slot.told = 0;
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
      // The work has returned and the worker is on its way out: at the
      // line's hang-up its keeper ends what it started, and it is reaped
      // later.
      const pid_t pid = slot.pid;
      EndProcesses(slot);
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
  EndProcesses(pool.system->slots[place]);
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
