#include "monitor/runner.h"

#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include <dlfcn.h>
#include <fcntl.h>
#include <link.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include "common/bounded_copy.h"
#include "common/monotonic_clock.h"

namespace valkoris {

namespace {

constexpr std::int64_t kNanosPerSecond = 1000000000;
constexpr int kSteps = static_cast<int>(CheckStep::kDone) + 1;

double UnixSeconds() {
  timespec now;
  clock_gettime(CLOCK_REALTIME, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

double Seconds(std::int64_t nanos) { return static_cast<double>(nanos) / 1e9; }

// --- What a check's process tells its parent ------------------------------
// Each check has a record of its own in memory shared with the parent
// (mapped before the fork): the stages it has begun with their times, the
// data source once looked up, and at the end its outcome. Nothing of it
// wakes the parent; the pipe does, once: the check writes one byte when its
// outcome is complete, and the pipe's end without that byte means that the
// process ended without one. The monotonic clock is the same in both
// processes. The password is never part of the record.

struct CheckRecord {
  // Published with release stores after the fields they cover.
  int lastStep;   // -1: no stage begun yet
  int hasSource;  // set as the connect begins
  int hasReport;  // set when the outcome below is complete
  std::int64_t stageAt[kSteps];
  int databaseHidden;
  char database[kFieldBytes];
  // The outcome.
  int failedStep;
  int configFile;
  int keyFile;
  int connectStep;
  int countStep;
  int status;
  int countResult;
  std::int32_t count;
  std::int64_t endedAt;
  char tooLongKey[kTooLongKeyBytes];
  int hasDiag;
  DiagRecord diag;
  LookupStopFacts lookupStop;
  // The shared objects the check loaded for its connection (the driver and
  // what it needs), as zero-terminated paths one after the other; asked for
  // from one check of a run that has more files than places.
  int hasLibraries;
  char libraries[4096];
};

const char kReportByte = 'R';

// --- The check's own process -------------------------------------------

struct ChildContext {
  CheckRecord* record;
  std::int64_t deadline;
  const CheckOutcome* outcome;  // filled by RunCheckStages as it goes
  // Record the shared objects loaded after the first this many (those the
  // program had at the fork); -1: not asked.
  int librariesAfter;
};

struct LibraryList {
  CheckRecord* record;
  int skip;
  std::size_t used;
};

int AddLibrary(dl_phdr_info* info, std::size_t, void* raw) {
  LibraryList& list = *static_cast<LibraryList*>(raw);
  if (list.skip > 0) {
    --list.skip;
    return 0;
  }
  const std::size_t length = info->dlpi_name == nullptr ? 0 : std::strlen(info->dlpi_name);
  if (length == 0 || info->dlpi_name[0] != '/') {
    return 0;
  }
  if (list.used + length + 1 > sizeof list.record->libraries) {
    return 1;  // the first ones, the driver itself among them, are enough
  }
  std::memcpy(list.record->libraries + list.used, info->dlpi_name, length + 1);
  list.used += length + 1;
  return 0;
}

void PublishSource(CheckRecord& record, const CheckOutcome& outcome) {
  record.databaseHidden = outcome.databaseHidden ? 1 : 0;
  CopyBounded(record.database, sizeof record.database, outcome.database);
  __atomic_store_n(&record.hasSource, 1, __ATOMIC_RELEASE);
}

// Tells the parent which stage begins, and gives the connect and the count
// the rest of the bound as their login and query timeout: the whole seconds
// that fit into it, at least 1, so that a driver that keeps to its timeout
// ends with its own message before the bound ends the process.
long ChildStageStarting(CheckStep step, void* raw) {
  const ChildContext& context = *static_cast<const ChildContext*>(raw);
  CheckRecord& record = *context.record;
  const std::int64_t now = MonotonicNow().nanoseconds;
  if (step == CheckStep::kConnect) {
    // The lookups are done by now and their data source is in the outcome.
    PublishSource(record, *context.outcome);
  }
  if (step == CheckStep::kCount && context.librariesAfter >= 0) {
    // Connected: the driver is loaded.
    LibraryList list = {&record, context.librariesAfter, 0};
    dl_iterate_phdr(AddLibrary, &list);
    if (list.used > 0) {
      __atomic_store_n(&record.hasLibraries, 1, __ATOMIC_RELEASE);
    }
  }
  const int index = static_cast<int>(step);
  record.stageAt[index] = now;
  __atomic_store_n(&record.lastStep, index, __ATOMIC_RELEASE);
  const std::int64_t remaining = context.deadline - now;
  const long seconds = remaining <= 0 ? 0 : static_cast<long>(remaining / kNanosPerSecond);
  return seconds < 1 ? 1 : seconds;
}

[[noreturn]] void RunChild(const char* configPath, const char* keyFilePath, CheckRecord& record,
                           int fd, std::int64_t deadline, int librariesAfter) {
  static CheckOutcome outcome;
  ChildContext context = {&record, deadline, &outcome, librariesAfter};
  const CheckSettings settings = {configPath, keyFilePath, 1, ChildStageStarting, &context};
  RunCheckStages(settings, outcome);
  // A check stopped before the connect has its data source all the same,
  // unless it is not text.
  if (outcome.failedStep == CheckStep::kLookup &&
      (outcome.databaseHidden || outcome.database[0] != '\0')) {
    PublishSource(record, outcome);
  }

  record.failedStep = static_cast<int>(outcome.failedStep);
  record.configFile = static_cast<int>(outcome.configFile);
  record.keyFile = static_cast<int>(outcome.keyFile);
  record.connectStep = static_cast<int>(outcome.connect.step);
  record.countStep = static_cast<int>(outcome.count.step);
  record.status = outcome.status;
  record.lookupStop = outcome.lookupStop;
  record.countResult = outcome.count.result;
  record.count = outcome.count.count;
  if (outcome.connect.tooLongKey != nullptr) {
    CopyBounded(record.tooLongKey, sizeof record.tooLongKey, outcome.connect.tooLongKey);
  }
  const DiagList& diag =
      outcome.failedStep == CheckStep::kCount ? outcome.count.diag : outcome.connect.diag;
  if ((outcome.failedStep == CheckStep::kConnect || outcome.failedStep == CheckStep::kCount) &&
      diag.count > 0) {
    record.hasDiag = 1;
    record.diag = diag.records[0];
  }
  record.endedAt = MonotonicNow().nanoseconds;
  __atomic_store_n(&record.hasReport, 1, __ATOMIC_RELEASE);
  while (write(fd, &kReportByte, 1) < 0 && errno == EINTR) {
  }
  // The parent, woken by the byte, may be waiting for this CPU.
  sched_yield();
  // No exit handlers: a driver's may hang or crash, and nothing is left to
  // flush. The parent does not wait for the rest of this process's end.
  _exit(0);
}

// --- The parent ----------------------------------------------------------

struct Slot {
  bool busy;
  pid_t pid;
  int pipeFd;  // -1 once the pipe has ended
  int pidFd;   // after the pipe's end: readable when the process has ended
  bool ready;  // the last poll found the polled descriptor ready
  std::size_t index;
  std::int64_t startedAt;
  std::int64_t deadline;
};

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

// Reads what the pipe holds now; closes it at its end.
void DrainPipe(Slot& slot) {
  while (slot.pipeFd >= 0) {
    char bytes[64];
    const ssize_t got = read(slot.pipeFd, bytes, sizeof bytes);
    if (got > 0) {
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

bool HasReport(const CheckRecord& record) {
  return __atomic_load_n(&record.hasReport, __ATOMIC_ACQUIRE) != 0;
}

// Fills the file's result from its record and how its process ended.
void Conclude(const Slot& slot, const CheckRecord& record, bool timedOut, bool reaped,
              int waitStatus, std::int64_t endedAt, FileResult& result) {
  const int lastStep = __atomic_load_n(&record.lastStep, __ATOMIC_ACQUIRE);
  if (HasReport(record)) {
    result.end = FileEnd::kReported;
    result.step = static_cast<CheckStep>(record.failedStep);
    result.status = record.status;
    result.lookupStop = record.lookupStop;
    result.configFile = static_cast<FileOpenResult>(record.configFile);
    result.keyFile = static_cast<ValueKeyResult>(record.keyFile);
    result.connectStep = static_cast<ConnectStep>(record.connectStep);
    result.countStep = static_cast<CountStep>(record.countStep);
    result.countResult = record.countResult;
    CopyBounded(result.tooLongKey, sizeof result.tooLongKey, record.tooLongKey);
    result.counted = result.step == CheckStep::kDone;
    result.clients = record.count;
    result.hasDiag = record.hasDiag != 0;
    result.diag = record.diag;
    result.diag.sqlState[sizeof result.diag.sqlState - 1] = '\0';
    result.diag.msg[sizeof result.diag.msg - 1] = '\0';
    endedAt = record.endedAt;
  } else {
    result.step = lastStep < 0 || lastStep >= kSteps ? CheckStep::kConfigFile
                                                     : static_cast<CheckStep>(lastStep);
    if (timedOut) {
      result.end = FileEnd::kTimedOut;
    } else if (reaped && WIFSIGNALED(waitStatus)) {
      result.end = FileEnd::kCrashed;
      result.signal = WTERMSIG(waitStatus);
    } else {
      result.end = FileEnd::kNoReport;
      result.exitStatus = reaped && WIFEXITED(waitStatus) ? WEXITSTATUS(waitStatus) : -1;
    }
  }
  if (__atomic_load_n(&record.hasSource, __ATOMIC_ACQUIRE) != 0) {
    result.databaseKnown = true;
    result.databaseHidden = record.databaseHidden != 0;
    char database[kFieldBytes];
    std::memcpy(database, record.database, sizeof database);
    database[sizeof database - 1] = '\0';
    CopyBounded(result.database, sizeof result.database, database);
  }

  result.totalSeconds = Seconds(endedAt - slot.startedAt);
  const int connect = static_cast<int>(CheckStep::kConnect);
  const int count = static_cast<int>(CheckStep::kCount);
  if (lastStep >= connect) {
    if (lastStep >= count) {
      result.connectMeasured = true;
      result.connectSeconds = Seconds(record.stageAt[count] - record.stageAt[connect]);
    } else if (result.end == FileEnd::kReported) {
      result.connectMeasured = true;
      result.connectSeconds = Seconds(endedAt - record.stageAt[connect]);
    }
  }
  if (lastStep >= count && result.end == FileEnd::kReported) {
    result.queryMeasured = true;
    result.querySeconds = Seconds(endedAt - record.stageAt[count]);
  }
  result.finishedAt = UnixSeconds();
}

class Runner {
 public:
  Runner(const RunSettings& settings, FileResult* results, std::size_t count)
      : settings_(settings), results_(results), count_(count) {}
  ~Runner() {
    if (records_ != nullptr) {
      munmap(records_, count_ * sizeof(CheckRecord));
    }
    std::free(slots_);
    std::free(polls_);
    std::free(owners_);
    std::free(unreaped_);
  }
  Runner(const Runner&) = delete;
  Runner& operator=(const Runner&) = delete;

  void Run();
  bool librariesLoaded() const { return librariesLoaded_; }

 private:
  void Start(Slot& slot, std::size_t index);
  void Finish(Slot& slot, bool timedOut, bool reaped, int waitStatus, std::int64_t now);
  void Service(Slot& slot, std::int64_t now);
  int PollTimeoutMs(std::int64_t now) const;
  void LoadLibraries(const CheckRecord& record);

  const RunSettings& settings_;
  FileResult* results_;
  std::size_t count_;
  std::size_t slotCount_ = 0;
  CheckRecord* records_ = nullptr;  // one per file, shared with the checks
  Slot* slots_ = nullptr;
  pollfd* polls_ = nullptr;
  std::size_t* owners_ = nullptr;  // the slot of each pollfd
  pid_t* unreaped_ = nullptr;      // processes not waited for yet
  std::size_t unreapedCount_ = 0;
  int running_ = 0;
  std::size_t next_ = 0;  // the next file to start
  std::int64_t timeoutNs_ = 0;
  // With more files than places, one check tells which shared objects its
  // connection loaded, and the program loads them too before it starts the
  // next checks: those inherit them loaded and bound, instead of each
  // loading the driver anew.
  int librariesAsked_ = -1;  // the objects the program has; -1: not asked
  bool librariesLoaded_ = false;
};

int CountObjects(dl_phdr_info*, std::size_t, void* raw) {
  ++*static_cast<int*>(raw);
  return 0;
}

void NotStarted(FileResult& result, int error) {
  result.end = FileEnd::kNotStarted;
  result.step = CheckStep::kConfigFile;
  result.error = error;
  result.finishedAt = UnixSeconds();
}

void Runner::Start(Slot& slot, std::size_t index) {
  FileResult& result = results_[index];
  CheckRecord& record = records_[index];
  record.lastStep = -1;
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) {
    NotStarted(result, errno);
    return;
  }
  fcntl(fds[0], F_SETFL, O_NONBLOCK);
  const pid_t parent = getpid();
  // One check at a time: it starts on this CPU, whose caches hold the
  // program, while the program waits; no idle CPU is woken for it, and the
  // program is woken where the check ends. Both are free to move again
  // right after the fork.
  cpu_set_t allowed;
  bool pinned = false;
  if (slotCount_ == 1 && sched_getaffinity(0, sizeof allowed, &allowed) == 0) {
    const int cpu = sched_getcpu();
    if (cpu >= 0 && cpu < CPU_SETSIZE) {
      cpu_set_t here;
      CPU_ZERO(&here);
      CPU_SET(cpu, &here);
      pinned = sched_setaffinity(0, sizeof here, &here) == 0;
    }
  }
  slot.startedAt = MonotonicNow().nanoseconds;
  slot.deadline = slot.startedAt + timeoutNs_;
  const pid_t pid = fork();
  const int forkError = errno;
  if (pinned) {
    sched_setaffinity(0, sizeof allowed, &allowed);
  }
  if (pid == 0) {
    close(fds[0]);
    // The check never outlives the program: a killed parent takes it along.
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (getppid() != parent) {
      _exit(0);
    }
    for (std::size_t i = 0; i < slotCount_; ++i) {
      if (slots_[i].busy) {
        CloseFd(slots_[i].pipeFd);
        CloseFd(slots_[i].pidFd);
      }
    }
    const int devNull = open("/dev/null", O_WRONLY);
    if (devNull >= 0) {
      dup2(devNull, STDOUT_FILENO);
      close(devNull);
    } else {
      close(STDOUT_FILENO);
    }
    RunChild(result.path, settings_.keyFilePath, record, fds[1], slot.deadline,
             librariesLoaded_ ? -1 : librariesAsked_);
  }
  close(fds[1]);
  if (pid < 0) {
    close(fds[0]);
    NotStarted(result, forkError);
    return;
  }
  slot.busy = true;
  slot.pid = pid;
  slot.pipeFd = fds[0];
  slot.pidFd = -1;
  slot.ready = false;
  slot.index = index;
  ++running_;
}

// Loads what a check's connection loaded (each object only if it loads with
// every symbol bound; one that does not is left to the driver manager).
void Runner::LoadLibraries(const CheckRecord& record) {
  librariesLoaded_ = true;
  // What a library prints as it loads must not get into the output.
  std::fflush(stdout);
  int output = dup(STDOUT_FILENO);
  int devNull = open("/dev/null", O_WRONLY | O_CLOEXEC);
  if (output < 0 || devNull < 0 || dup2(devNull, STDOUT_FILENO) < 0) {
    CloseFd(output);
    CloseFd(devNull);
    return;
  }
  const char* end = record.libraries + sizeof record.libraries;
  for (const char* path = record.libraries; path < end && *path != '\0';) {
    const std::size_t length = strnlen(path, static_cast<std::size_t>(end - path));
    if (path + length >= end) {
      break;
    }
    dlopen(path, RTLD_NOW | RTLD_LOCAL);
    path += length + 1;
  }
  dup2(output, STDOUT_FILENO);
  CloseFd(output);
  CloseFd(devNull);
}

void Runner::Finish(Slot& slot, bool timedOut, bool reaped, int waitStatus, std::int64_t now) {
  const CheckRecord& record = records_[slot.index];
  Conclude(slot, record, timedOut, reaped, waitStatus, now, results_[slot.index]);
  if (!librariesLoaded_ && next_ < count_ && HasReport(record) &&
      __atomic_load_n(&record.hasLibraries, __ATOMIC_ACQUIRE) != 0) {
    LoadLibraries(record);
  }
  CloseFd(slot.pipeFd);
  CloseFd(slot.pidFd);
  if (!reaped) {
    unreaped_[unreapedCount_++] = slot.pid;
  }
  slot.busy = false;
  --running_;
}

// After a poll: takes a complete outcome, reaps a process that ended
// without one, kills one whose bound has passed.
void Runner::Service(Slot& slot, std::int64_t now) {
  const bool ready = slot.ready;
  slot.ready = false;
  if (ready && slot.pipeFd >= 0) {
    DrainPipe(slot);
  }
  if (HasReport(records_[slot.index])) {
    // Its process is ending; the program does not wait for that.
    Finish(slot, false, false, 0, now);
    return;
  }
  if (slot.pipeFd < 0) {
    // The pipe ended without an outcome: the process has ended or is
    // ending. A pidfd tells when it has; without one it is looked at again
    // every millisecond.
    if (slot.pidFd < 0) {
      slot.pidFd = OpenPidFd(slot.pid);
    }
    int waitStatus = 0;
    const pid_t reaped = waitpid(slot.pid, &waitStatus, WNOHANG);
    if (reaped == slot.pid || (reaped < 0 && errno == ECHILD)) {
      Finish(slot, false, reaped == slot.pid, waitStatus, MonotonicNow().nanoseconds);
      return;
    }
  }
  if (now >= slot.deadline) {
    // Abandoned for certain: the driver call is not asked to stop, its
    // process is ended. A process stuck in the kernel may take a moment to
    // go; it is reaped at the end if it has gone by then.
    kill(slot.pid, SIGKILL);
    int waitStatus = 0;
    const bool reaped = waitpid(slot.pid, &waitStatus, WNOHANG) == slot.pid;
    Finish(slot, !HasReport(records_[slot.index]), reaped, waitStatus, now);
  }
}

int Runner::PollTimeoutMs(std::int64_t now) const {
  std::int64_t wait = INT64_MAX;
  for (std::size_t i = 0; i < slotCount_; ++i) {
    const Slot& slot = slots_[i];
    if (!slot.busy) {
      continue;
    }
    std::int64_t left = slot.deadline - now;
    if (slot.pipeFd < 0 && slot.pidFd < 0) {
      left = left < 1000000 ? left : 1000000;  // no pidfd: look again in 1 ms
    }
    wait = left < wait ? left : wait;
  }
  if (wait <= 0) {
    return 0;
  }
  const std::int64_t ms = (wait + 999999) / 1000000;
  return ms > INT_MAX ? INT_MAX : static_cast<int>(ms);
}

void Runner::Run() {
  timeoutNs_ = static_cast<std::int64_t>(settings_.timeoutSeconds * 1e9);
  slotCount_ = static_cast<std::size_t>(settings_.jobs) < count_
                   ? static_cast<std::size_t>(settings_.jobs)
                   : count_;
  void* shared = mmap(nullptr, count_ * sizeof(CheckRecord), PROT_READ | PROT_WRITE,
                      MAP_SHARED | MAP_ANONYMOUS, -1, 0);
  records_ = shared == MAP_FAILED ? nullptr : static_cast<CheckRecord*>(shared);
  slots_ = static_cast<Slot*>(std::calloc(slotCount_, sizeof(Slot)));
  polls_ = static_cast<pollfd*>(std::calloc(slotCount_, sizeof(pollfd)));
  owners_ = static_cast<std::size_t*>(std::calloc(slotCount_, sizeof(std::size_t)));
  unreaped_ = static_cast<pid_t*>(std::calloc(count_, sizeof(pid_t)));
  if (records_ == nullptr || slots_ == nullptr || polls_ == nullptr || owners_ == nullptr ||
      unreaped_ == nullptr) {
    for (std::size_t i = 0; i < count_; ++i) {
      NotStarted(results_[i], ENOMEM);
    }
    return;
  }
  if (count_ > slotCount_) {
    librariesAsked_ = 0;
    dl_iterate_phdr(CountObjects, &librariesAsked_);
  }
  while (next_ < count_ || running_ > 0) {
    for (std::size_t i = 0; i < slotCount_ && next_ < count_; ++i) {
      if (!slots_[i].busy) {
        Start(slots_[i], next_++);
      }
    }
    if (running_ == 0) {
      continue;
    }
    nfds_t polled = 0;
    for (std::size_t i = 0; i < slotCount_; ++i) {
      const Slot& slot = slots_[i];
      const int fd = slot.pipeFd >= 0 ? slot.pipeFd : slot.pidFd;
      if (slot.busy && fd >= 0) {
        polls_[polled] = pollfd{fd, POLLIN, 0};
        owners_[polled] = i;
        ++polled;
      }
    }
    const int ready = poll(polls_, polled, PollTimeoutMs(MonotonicNow().nanoseconds));
    if (ready < 0 && errno != EINTR) {
      // Cannot wait on the descriptors: look at every check each
      // millisecond instead, until each has ended or its bound has passed.
      struct timespec pause = {0, 1000000};
      nanosleep(&pause, nullptr);
      for (std::size_t i = 0; i < slotCount_; ++i) {
        slots_[i].ready = true;
      }
    }
    for (nfds_t i = 0; ready > 0 && i < polled; ++i) {
      if (polls_[i].revents != 0) {
        slots_[owners_[i]].ready = true;
      }
    }
    const std::int64_t now = MonotonicNow().nanoseconds;
    for (std::size_t i = 0; i < slotCount_; ++i) {
      if (slots_[i].busy) {
        Service(slots_[i], now);
      }
    }
  }
  // Processes that have ended by now are reaped; the rest (those still
  // ending after their outcome, or killed in the kernel) are left to the
  // system when the program ends.
  for (std::size_t i = 0; i < unreapedCount_; ++i) {
    waitpid(unreaped_[i], nullptr, WNOHANG);
  }
}

}  // namespace

bool RunFileChecks(const RunSettings& settings, FileResult* results, std::size_t count) {
  if (count == 0) {
    return false;
  }
  Runner runner(settings, results, count);
  runner.Run();
  return runner.librariesLoaded();
}

}  // namespace valkoris
