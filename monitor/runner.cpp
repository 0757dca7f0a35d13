#include "monitor/runner.h"

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "common/bounded_copy.h"
#include "common/child_runner.h"
#include "common/descriptor_io.h"
#include "common/monotonic_clock.h"

namespace valkoris {

namespace {

constexpr int kSteps = static_cast<int>(CheckStep::kDone) + 1;

// --- What a check's process tells the program ----------------------------
// Notes through the child's result pipe, one write each: a stage note as
// each stage begins (with its time, and at the connect the data source
// looked up), and at the end the outcome. A check killed at its bound or
// dead of a signal leaves the notes it got to. The monotonic clock is the
// same in both processes. The password is never part of a note.

enum class NoteKind : std::int32_t { kStage = 1, kOutcome = 2 };

// The data source looked up, as it may be shown.
struct SourceFacts {
  std::int32_t known;
  std::int32_t databaseHidden;
  char database[kFieldBytes];
};

struct StageNote {
  NoteKind kind;
  std::int32_t step;
  std::int64_t at;  // monotonic nanoseconds
  SourceFacts source;
};

struct OutcomeNote {
  NoteKind kind;
  std::int32_t failedStep;
  std::int32_t configFile;
  std::int32_t configFileError;
  std::int32_t keyFile;
  ValueKeyDetail keyFileDetail;
  std::int32_t connectStep;
  std::int32_t countStep;
  std::int32_t status;
  std::int32_t countResult;
  std::int32_t count;
  std::int32_t diagCount;
  std::int64_t endedAt;
  char tooLongKey[kTooLongKeyBytes];
  DiagRecord diag[kMaxDiagRecords];
  LookupStopFacts lookupStop;
  SourceFacts source;  // of a check that the lookup stopped
};

// Every stage once and the outcome: all a check writes.
constexpr std::size_t kNoteBytes = kSteps * sizeof(StageNote) + sizeof(OutcomeNote);

// --- The check's own process ----------------------------------------------

// A check's job as its process gets it: this head, then the configuration
// file's path and the key file's path, each with its zero byte. It holds no
// pointer, so that a process that is no fork of the program (Windows) gets
// it whole.
struct CheckJob {
  MonotonicTime deadline;
  std::size_t configBytes;  // with the zero byte
  int diagRecords;
};

struct StageContext {
  int fd;
  MonotonicTime deadline;
  const CheckOutcome* outcome;  // filled by RunCheckStages as it goes
};

void TakeSource(const CheckOutcome& outcome, SourceFacts& source) {
  source.known = 1;
  source.databaseHidden = outcome.databaseHidden ? 1 : 0;
  CopyBounded(source.database, sizeof source.database, outcome.database);
}

// Tells the program which stage begins, and gives the connect and the count
// the rest of the bound as their login and query timeout: the whole seconds
// that fit into it, at least 1, so that a driver that keeps to its timeout
// ends with its own message before the bound ends the process.
long StageStarting(CheckStep step, void* raw) {
  const StageContext& context = *static_cast<const StageContext*>(raw);
  const MonotonicTime now = MonotonicNow();
  StageNote note;
  std::memset(&note, 0, sizeof note);
  note.kind = NoteKind::kStage;
  note.step = static_cast<std::int32_t>(step);
  note.at = now.nanoseconds;
  if (step == CheckStep::kConnect) {
    // The lookups are done by now and their data source is in the outcome.
    TakeSource(*context.outcome, note.source);
  }
  WriteAll(context.fd, &note, sizeof note);
  const double remaining = SecondsBetween(now, context.deadline);
  const long seconds = remaining <= 1 ? 1 : static_cast<long>(remaining);
  return seconds;
}

int CheckInChild(int fd, void* raw) {
  CheckJob job;
  std::memcpy(&job, raw, sizeof job);
  const char* configPath = static_cast<const char*>(raw) + sizeof job;
  const char* keyFilePath = configPath + job.configBytes;
  static CheckOutcome outcome;
  StageContext context = {fd, job.deadline, &outcome};
  const CheckSettings settings = {configPath, keyFilePath, job.diagRecords, StageStarting,
                                  &context};
  RunCheckStages(settings, outcome);

  static OutcomeNote note;
  std::memset(&note, 0, sizeof note);
  note.kind = NoteKind::kOutcome;
  note.failedStep = static_cast<std::int32_t>(outcome.failedStep);
  note.configFile = static_cast<std::int32_t>(outcome.configFile);
  note.configFileError = outcome.configFileError;
  note.keyFile = static_cast<std::int32_t>(outcome.keyFile);
  note.keyFileDetail = outcome.keyFileDetail;
  note.connectStep = static_cast<std::int32_t>(outcome.connect.step);
  note.countStep = static_cast<std::int32_t>(outcome.count.step);
  note.status = outcome.status;
  note.lookupStop = outcome.lookupStop;
  // A check stopped before the connect has its data source all the same,
  // unless it is not text.
  if (outcome.failedStep == CheckStep::kLookup &&
      (outcome.databaseHidden || outcome.database[0] != '\0')) {
    TakeSource(outcome, note.source);
  }
  note.countResult = outcome.count.result;
  note.count = outcome.count.count;
  if (outcome.connect.tooLongKey != nullptr) {
    CopyBounded(note.tooLongKey, sizeof note.tooLongKey, outcome.connect.tooLongKey);
  }
  const DiagList& diag =
      outcome.failedStep == CheckStep::kCount ? outcome.count.diag : outcome.connect.diag;
  if ((outcome.failedStep == CheckStep::kConnect || outcome.failedStep == CheckStep::kCount) &&
      diag.count > 0) {
    note.diagCount = diag.count < kMaxDiagRecords ? diag.count : kMaxDiagRecords;
    for (int i = 0; i < note.diagCount; ++i) {
      note.diag[i] = diag.records[i];
    }
  }
  note.endedAt = MonotonicNow().nanoseconds;
  WriteAll(fd, &note, sizeof note);
  return 0;
}

// --- The program ------------------------------------------------------------

// What the notes of one check said.
struct Notes {
  int lastStep;  // -1: no stage begun
  std::int64_t stageAt[kSteps];
  SourceFacts source;  // known 0: not looked up
  bool hasOutcome;
  OutcomeNote outcome;
};

void ReadNotes(const unsigned char* bytes, std::size_t size, Notes& notes) {
  notes.lastStep = -1;
  notes.source.known = 0;
  notes.hasOutcome = false;
  std::size_t at = 0;
  while (at + sizeof(NoteKind) <= size) {
    NoteKind kind;
    std::memcpy(&kind, bytes + at, sizeof kind);
    if (kind == NoteKind::kStage && at + sizeof(StageNote) <= size) {
      StageNote note;
      std::memcpy(&note, bytes + at, sizeof note);
      at += sizeof note;
      if (note.step < 0 || note.step >= kSteps) {
        return;
      }
      notes.lastStep = note.step;
      notes.stageAt[note.step] = note.at;
      if (note.source.known != 0) {
        notes.source = note.source;
      }
    } else if (kind == NoteKind::kOutcome && at + sizeof(OutcomeNote) <= size) {
      std::memcpy(&notes.outcome, bytes + at, sizeof notes.outcome);
      notes.outcome.tooLongKey[sizeof notes.outcome.tooLongKey - 1] = '\0';
      if (notes.outcome.diagCount < 0 || notes.outcome.diagCount > kMaxDiagRecords) {
        notes.outcome.diagCount = 0;
      }
      for (DiagRecord& record : notes.outcome.diag) {
        record.sqlState[sizeof record.sqlState - 1] = '\0';
        record.msg[sizeof record.msg - 1] = '\0';
      }
      if (notes.outcome.source.known != 0) {
        notes.source = notes.outcome.source;
      }
      notes.hasOutcome = true;
      return;
    } else {
      return;  // cut short, or not a note
    }
  }
}

double Seconds(std::int64_t nanos) { return static_cast<double>(nanos) / 1e9; }

void NotStarted(FileResult& result, int error) {
  result.end = FileEnd::kNotStarted;
  result.step = CheckStep::kConfigFile;
  result.error = error;
  result.finishedAt = UnixTimeSeconds();
}

// Fills the file's result from its notes and how its process ended.
void Conclude(const ChildOutcome& child, MonotonicTime startedAt, FileResult& result) {
  Notes notes;
  ReadNotes(child.result, child.received, notes);
  std::int64_t endedAt = child.endedAt.nanoseconds;
  const int lastStep = notes.lastStep;
  if (notes.hasOutcome) {
    const OutcomeNote& outcome = notes.outcome;
    result.end = FileEnd::kReported;
    result.step = static_cast<CheckStep>(outcome.failedStep);
    result.status = outcome.status;
    result.lookupStop = outcome.lookupStop;
    result.configFile = static_cast<FileOpenResult>(outcome.configFile);
    result.configFileError = outcome.configFileError;
    result.keyFile = static_cast<ValueKeyResult>(outcome.keyFile);
    result.keyFileDetail = outcome.keyFileDetail;
    result.connectStep = static_cast<ConnectStep>(outcome.connectStep);
    result.countStep = static_cast<CountStep>(outcome.countStep);
    result.countResult = outcome.countResult;
    CopyBounded(result.tooLongKey, sizeof result.tooLongKey, outcome.tooLongKey);
    result.counted = result.step == CheckStep::kDone;
    result.clients = outcome.count;
    result.hasDiag = outcome.diagCount > 0;
    result.diag = outcome.diag[0];
    if (outcome.diagCount > 1) {
      const auto more = static_cast<std::size_t>(outcome.diagCount - 1);
      result.moreDiag = static_cast<DiagRecord*>(std::malloc(more * sizeof(DiagRecord)));
      if (result.moreDiag != nullptr) {
        std::memcpy(result.moreDiag, outcome.diag + 1, more * sizeof(DiagRecord));
        result.moreDiagCount = static_cast<int>(more);
      }
    }
    endedAt = outcome.endedAt;
  } else {
    result.step = lastStep < 0 ? CheckStep::kConfigFile : static_cast<CheckStep>(lastStep);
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
  }
  if (notes.source.known != 0) {
    notes.source.database[sizeof notes.source.database - 1] = '\0';
    result.databaseKnown = true;
    result.databaseHidden = notes.source.databaseHidden != 0;
    CopyBounded(result.database, sizeof result.database, notes.source.database);
  }

  result.totalSeconds = Seconds(endedAt - startedAt.nanoseconds);
  for (int step = 0; step < kSteps; ++step) {
    result.stepStartedAt[step] =
        step <= lastStep ? Seconds(notes.stageAt[step] - startedAt.nanoseconds) : -1;
  }
  const int connect = static_cast<int>(CheckStep::kConnect);
  const int count = static_cast<int>(CheckStep::kCount);
  if (lastStep >= connect) {
    if (lastStep >= count) {
      result.connectMeasured = true;
      result.connectSeconds = Seconds(notes.stageAt[count] - notes.stageAt[connect]);
    } else if (result.end == FileEnd::kReported) {
      result.connectMeasured = true;
      result.connectSeconds = Seconds(endedAt - notes.stageAt[connect]);
    }
  }
  if (lastStep >= count && result.end == FileEnd::kReported) {
    result.queryMeasured = true;
    result.querySeconds = Seconds(endedAt - notes.stageAt[count]);
  }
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
  MonotonicTime* startedAt = static_cast<MonotonicTime*>(std::calloc(count, sizeof(MonotonicTime)));
  if (startedAt == nullptr || !OpenChildPool(pool, places, kNoteBytes)) {
    for (std::size_t i = 0; i < count; ++i) {
      NotStarted(results[i], ENOMEM);
    }
    std::free(startedAt);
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
      const CheckJob job = {SecondsAfter(startedAt[next], settings.timeoutSeconds), configBytes,
                            settings.diagRecords};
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
      Conclude(outcome, startedAt[outcome.tag], results[outcome.tag]);
    }
  }
  CloseChildPool(pool);
  std::free(jobBuffer);
  std::free(startedAt);
}

}  // namespace valkoris
