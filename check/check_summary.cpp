#include "check/check_summary.h"

#include <cstddef>
#include <cstring>

#include "common/descriptor_io.h"

namespace valkoris {

namespace {

enum class NoteKind : std::int32_t { kProgress = 1, kFinished = 2 };

// A progress note carries the summary up to its first record, which is
// still empty while the steps run.
constexpr std::size_t kProgressBytes = offsetof(CheckSummary, firstRecord);
static_assert(kProgressBytes + sizeof(DiagRecord) == sizeof(CheckSummary),
              "the first record is the summary's last field");
static_assert(sizeof(NoteKind) == kCheckNoteHeadBytes, "a note's head is its kind");

constexpr std::size_t kFinishedHead =
    sizeof(NoteKind) + sizeof(CheckSummary) + sizeof(std::int32_t);

void Terminate(char* text, std::size_t size) { text[size - 1] = '\0'; }

void TerminateRecord(DiagRecord& record) {
  Terminate(record.sqlState, sizeof record.sqlState);
  Terminate(record.msg, sizeof record.msg);
}

}  // namespace

void ClearCheckSummary(CheckSummary& summary) {
  std::memset(&summary, 0, sizeof summary);
  for (double& began : summary.stepStartedAt) {
    began = -1;
  }
}

bool StepSeconds(const CheckSummary& summary, CheckStep step, double& seconds) {
  const int at = static_cast<int>(step);
  if (at < 0 || at >= kCheckSteps - 1 || summary.stepStartedAt[at] < 0) {
    return false;
  }
  const double next = summary.stepStartedAt[at + 1];
  if (at + 1 < kCheckSteps - 1 && next >= 0) {
    seconds = next - summary.stepStartedAt[at];
    return true;
  }
  if (!summary.finished) {
    return false;
  }
  seconds = summary.endedAt - summary.stepStartedAt[at];
  return true;
}

void CutAtBound(CheckSummary& summary, double bound) {
  const CheckSummary whole = summary;
  ClearCheckSummary(summary);
  for (int step = 0; step < kCheckSteps - 1; ++step) {
    const double began = whole.stepStartedAt[step];
    if (began < 0 || began > bound) {
      break;
    }
    summary.stepStartedAt[step] = began;
    summary.step = static_cast<CheckStep>(step);
  }
  if (summary.stepStartedAt[static_cast<int>(CheckStep::kConnect)] >= 0) {
    summary.databaseKnown = whole.databaseKnown;
    summary.databaseHidden = whole.databaseHidden;
    std::memcpy(summary.database, whole.database, sizeof summary.database);
    summary.loginTimeoutSeconds = whole.loginTimeoutSeconds;
  }
}

void SendCheckProgress(int fd, const CheckSummary& summary) {
  unsigned char note[sizeof(NoteKind) + kProgressBytes];
  const NoteKind kind = NoteKind::kProgress;
  std::memcpy(note, &kind, sizeof kind);
  std::memcpy(note + sizeof kind, &summary, kProgressBytes);
  WriteAll(fd, note, sizeof note);
}

void SendFinishedCheck(int fd, const CheckSummary& summary, const MoreRecords& more) {
  static unsigned char note[kFinishedHead + sizeof more.records];
  const NoteKind kind = NoteKind::kFinished;
  int count = more.count < 0 ? 0 : more.count;
  if (count > kMaxDiagRecords - 1) {
    count = kMaxDiagRecords - 1;
  }
  const std::int32_t records = count;
  std::memcpy(note, &kind, sizeof kind);
  std::memcpy(note + sizeof kind, &summary, sizeof summary);
  std::memcpy(note + sizeof kind + sizeof summary, &records, sizeof records);
  const std::size_t recordBytes = static_cast<std::size_t>(count) * sizeof(DiagRecord);
  std::memcpy(note + kFinishedHead, more.records, recordBytes);
  WriteAll(fd, note, kFinishedHead + recordBytes);
}

bool ReadCheckNotes(const unsigned char* bytes, std::size_t size, CheckSummary& summary,
                    MoreRecords* more) {
  ClearCheckSummary(summary);
  if (more != nullptr) {
    more->count = 0;
  }
  std::size_t at = 0;
  while (at + sizeof(NoteKind) <= size) {
    NoteKind kind;
    std::memcpy(&kind, bytes + at, sizeof kind);
    const unsigned char* body = bytes + at + sizeof kind;
    const std::size_t left = size - at - sizeof kind;
    if (kind == NoteKind::kProgress && left >= kProgressBytes) {
      std::memcpy(&summary, body, kProgressBytes);
      std::memset(&summary.firstRecord, 0, sizeof summary.firstRecord);
      summary.recordCount = 0;
      summary.finished = false;
      at += sizeof kind + kProgressBytes;
    } else if (kind == NoteKind::kFinished && left >= kFinishedHead - sizeof kind) {
      std::int32_t records = 0;
      std::memcpy(&records, body + sizeof summary, sizeof records);
      const std::size_t recordBytes = records > 0 && records < kMaxDiagRecords
                                          ? static_cast<std::size_t>(records) * sizeof(DiagRecord)
                                          : 0;
      if (left < kFinishedHead - sizeof kind + recordBytes) {
        break;  // cut short
      }
      std::memcpy(&summary, body, sizeof summary);
      if (more != nullptr) {
        more->count = static_cast<int>(recordBytes / sizeof(DiagRecord));
        std::memcpy(more->records, body + sizeof summary + sizeof records, recordBytes);
        for (int i = 0; i < more->count; ++i) {
          TerminateRecord(more->records[i]);
        }
      }
      summary.finished = true;
      break;
    } else {
      break;  // cut short, or not a note
    }
  }
  const int step = static_cast<int>(summary.step);
  if (step < 0 || step >= kCheckSteps) {
    summary.step = CheckStep::kConfigFile;
  }
  if (summary.recordCount < 0 || summary.recordCount > kMaxDiagRecords) {
    summary.recordCount = 0;
  }
  switch (summary.configStart) {
    case TextStart::kPlain:
    case TextStart::kUtf8Mark:
    case TextStart::kUtf16LittleEndian:
    case TextStart::kUtf16BigEndian:
      break;
    default:
      summary.configStart = TextStart::kPlain;
  }
  Terminate(summary.database, sizeof summary.database);
  Terminate(summary.login, sizeof summary.login);
  Terminate(summary.userDataSources, sizeof summary.userDataSources);
  Terminate(summary.systemDataSources, sizeof summary.systemDataSources);
  TerminateRecord(summary.firstRecord);
  return summary.finished;
}

}  // namespace valkoris
