#include "monitor/runner.h"

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "common/child_runner.h"
#include "common/monotonic_clock.h"

namespace valkoris {

namespace {

// --- The check's own process ----------------------------------------------

// A check's job as its process gets it: this head, then the configuration
// file's path and the key file's path, each with its zero byte. It holds no
// pointer, so that a process that is no fork of the program (Windows) gets
// it whole. The monotonic clock is the same in both processes.
struct CheckJob {
  MonotonicTime started;
  MonotonicTime deadline;
  std::size_t configBytes;  // with the zero byte
  int diagRecords;
};

// Tells the program which step begins, with the summary so far: a check
// killed at its bound or dead of a signal leaves what it had reached.
void SendProgress(const CheckSummary& summary, void* context) {
  SendCheckProgress(*static_cast<const int*>(context), summary);
}

int CheckInChild(int fd, void* raw) {
  CheckJob job;
  std::memcpy(&job, raw, sizeof job);
  const char* configPath = static_cast<const char*>(raw) + sizeof job;
  const char* keyFilePath = configPath + job.configBytes;
  static CheckSummary summary;
  static MoreRecords more;
  const CheckSettings settings = {
      configPath, keyFilePath, job.diagRecords, job.started, job.deadline, SendProgress, &fd};
  RunCheckStages(settings, summary, more);
  SendFinishedCheck(fd, summary, more);
  return 0;
}

// --- The program ------------------------------------------------------------

void NotStarted(FileResult& result, int error) {
  result.end = FileEnd::kNotStarted;
  ClearCheckSummary(result.check);
  result.error = error;
  result.finishedAt = UnixTimeSeconds();
}

// Fills the file's result from its process's notes and how it ended (more:
// room for the records after the first). A check whose total, as measured,
// is above the bound has timed out, also when its result arrived: it is
// told as one killed at the bound.
void TakeChildOutcome(const ChildOutcome& child, MonotonicTime startedAt, double bound,
                      MoreRecords& more, FileResult& result) {
  const bool finished = ReadCheckNotes(child.result, child.received, result.check, &more);
  if (finished && result.check.endedAt > bound) {
    result.end = FileEnd::kTimedOut;
    result.totalSeconds = result.check.endedAt;
    CutAtBound(result.check, bound);
  } else if (finished) {
    result.end = FileEnd::kReported;
    if (more.count > 0) {
      const auto bytes = static_cast<std::size_t>(more.count) * sizeof(DiagRecord);
      result.moreDiag = static_cast<DiagRecord*>(std::malloc(bytes));
      if (result.moreDiag != nullptr) {
        std::memcpy(result.moreDiag, more.records, bytes);
        result.moreDiagCount = more.count;
      }
    }
    result.totalSeconds = result.check.endedAt;
  } else {
    switch (child.end) {
      case ChildEnd::kKilledAtDeadline:
        result.end = FileEnd::kTimedOut;
        break;
      case ChildEnd::kSignaled:
        result.end = FileEnd::kCrashed;
        result.signal = child.code;
        break;
      case ChildEnd::kFinished:
      case ChildEnd::kNotStarted:
        result.end = FileEnd::kNoReport;
        result.exitStatus = child.code;
        break;
    }
    result.totalSeconds = SecondsBetween(startedAt, child.endedAt);
  }
  result.connectMeasured = StepSeconds(result.check, CheckStep::kConnect, result.connectSeconds);
  result.queryMeasured = StepSeconds(result.check, CheckStep::kCount, result.querySeconds);
  result.finishedAt = UnixTimeSeconds();
}

}  // namespace

void RunFileChecks(const RunSettings& settings, FileResult* results, std::size_t count) {
  if (count == 0) {
    return;
  }
  const std::size_t places = static_cast<std::size_t>(settings.jobs) < count
                                 ? static_cast<std::size_t>(settings.jobs)
                                 : count;
  ChildPool pool;
  // Written as each check starts or ends: kept out of the checks'
  // processes, like the results, so that no start copies a page written
  // here and no write copies a page that a running check still shares.
  MonotonicTime* startedAt =
      static_cast<MonotonicTime*>(AllocateUninherited(count, sizeof(MonotonicTime)));
  MoreRecords* more = static_cast<MoreRecords*>(AllocateUninherited(1, sizeof(MoreRecords)));
  if (startedAt == nullptr || more == nullptr || !OpenChildPool(pool, places, kCheckNotesBytes)) {
    for (std::size_t i = 0; i < count; ++i) {
      NotStarted(results[i], ENOMEM);
    }
    FreeUninherited(startedAt, count, sizeof(MonotonicTime));
    FreeUninherited(more, 1, sizeof(MoreRecords));
    return;
  }
  const std::size_t keyFileBytes = std::strlen(settings.keyFilePath) + 1;
  unsigned char* jobBuffer = nullptr;
  std::size_t jobRoom = 0;
  std::size_t next = 0;
  while (next < count || RunningChildren(pool) > 0) {
    while (next < count && RunningChildren(pool) < places) {
      startedAt[next] = MonotonicNow();
      // The child works on its own copy of the job.
      const std::size_t configBytes = std::strlen(results[next].path) + 1;
      const std::size_t jobBytes = sizeof(CheckJob) + configBytes + keyFileBytes;
      if (jobBytes > jobRoom) {
        std::free(jobBuffer);
        jobRoom = jobBytes;
        jobBuffer = static_cast<unsigned char*>(std::malloc(jobRoom));
      }
      if (jobBuffer == nullptr) {
        jobRoom = 0;
        NotStarted(results[next++], ENOMEM);
        continue;
      }
      const CheckJob job = {startedAt[next], SecondsAfter(startedAt[next], settings.timeoutSeconds),
                            configBytes, settings.diagRecords};
      std::memcpy(jobBuffer, &job, sizeof job);
      std::memcpy(jobBuffer + sizeof job, results[next].path, configBytes);
      std::memcpy(jobBuffer + sizeof job + configBytes, settings.keyFilePath, keyFileBytes);
      const ChildJob child = {CheckInChild, jobBuffer, jobBytes, job.deadline, next};
      int error = 0;
      const ChildStart started = StartChild(pool, child, &error);
      if (started == ChildStart::kStarted) {
        ++next;
      } else if (started == ChildStart::kWaitForOne && RunningChildren(pool) > 0) {
        break;  // tried again when one has ended
      } else {
        NotStarted(results[next++], error);
      }
    }
    ChildOutcome outcome;
    if (CollectChild(pool, outcome)) {
      TakeChildOutcome(outcome, startedAt[outcome.tag], settings.timeoutSeconds, *more,
                       results[outcome.tag]);
    }
  }
  CloseChildPool(pool);
  std::free(jobBuffer);
  FreeUninherited(startedAt, count, sizeof(MonotonicTime));
  FreeUninherited(more, 1, sizeof(MoreRecords));
}

}  // namespace valkoris
