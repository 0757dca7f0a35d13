#include "check/check_summary.h"

#include <cstring>
#include <vector>

#include <gtest/gtest.h>

#include "common/bounded_copy.h"
#include "common/child_runner.h"

namespace valkoris {
namespace {

// What a check's process writes, in a child of the child runner as the
// programs run it: a progress note at the connect, then the finished
// summary of a refused connect with three records.
int WritesNotesOfARefusedConnect(int fd, void*) {
  static CheckSummary summary;
  ClearCheckSummary(summary);
  summary.step = CheckStep::kConnect;
  summary.stepStartedAt[0] = 0;
  summary.stepStartedAt[static_cast<int>(CheckStep::kConnect)] = 0.25;
  summary.databaseKnown = true;
  CopyBounded(summary.database, sizeof summary.database, "sales");
  SendCheckProgress(fd, summary);

  summary.connectStep = ConnectStep::kConnect;
  summary.status = 99;
  summary.endedAt = 0.5;
  summary.recordCount = 3;
  CopyBounded(summary.firstRecord.msg, sizeof summary.firstRecord.msg, "first");
  static MoreRecords more;
  more.count = 2;
  CopyBounded(more.records[0].msg, sizeof more.records[0].msg, "second");
  CopyBounded(more.records[1].msg, sizeof more.records[1].msg, "third");
  summary.finished = true;
  SendFinishedCheck(fd, summary, more);
  return 0;
}

std::vector<unsigned char> NotesOfRefusedConnect() {
  std::vector<unsigned char> bytes(kCheckNotesBytes);
  const ChildOutcome outcome =
      RunChild(WritesNotesOfARefusedConnect, nullptr, 0, SecondsAfter(MonotonicNow(), 10),
               bytes.data(), bytes.size());
  EXPECT_EQ(outcome.end, ChildEnd::kFinished);
  bytes.resize(outcome.received);
  return bytes;
}

TEST(CheckNotes, AFinishedCheckArrivesWithEveryRecordAndItsTimes) {
  const std::vector<unsigned char> bytes = NotesOfRefusedConnect();
  CheckSummary summary;
  MoreRecords more;
  ASSERT_TRUE(ReadCheckNotes(bytes.data(), bytes.size(), summary, &more));
  EXPECT_EQ(summary.step, CheckStep::kConnect);
  EXPECT_EQ(summary.status, 99);
  EXPECT_STREQ(summary.database, "sales");
  EXPECT_EQ(summary.recordCount, 3);
  EXPECT_STREQ(summary.firstRecord.msg, "first");
  ASSERT_EQ(more.count, 2);
  EXPECT_STREQ(more.records[1].msg, "third");
  double seconds = 0;
  ASSERT_TRUE(StepSeconds(summary, CheckStep::kConnect, seconds));
  EXPECT_DOUBLE_EQ(seconds, 0.25);
  EXPECT_FALSE(StepSeconds(summary, CheckStep::kCount, seconds));
}

// A process killed while it wrote leaves a note cut short: what it had
// reached before stays, and no record or count is read past the bytes.
TEST(CheckNotes, ANoteCutShortLeavesTheProgressBeforeIt) {
  const std::vector<unsigned char> bytes = NotesOfRefusedConnect();
  const std::size_t progress = sizeof(std::int32_t) + offsetof(CheckSummary, firstRecord);
  for (std::size_t cut = progress; cut < bytes.size(); cut += 97) {
    const std::vector<unsigned char> part(bytes.begin(), bytes.begin() + cut);
    CheckSummary summary;
    MoreRecords more;
    EXPECT_FALSE(ReadCheckNotes(part.data(), part.size(), summary, &more)) << cut;
    EXPECT_EQ(summary.step, CheckStep::kConnect) << cut;
    EXPECT_TRUE(summary.databaseKnown) << cut;
    EXPECT_EQ(summary.recordCount, 0) << cut;
    EXPECT_EQ(more.count, 0) << cut;
    double seconds = 0;
    EXPECT_FALSE(StepSeconds(summary, CheckStep::kConnect, seconds)) << cut;
  }
  CheckSummary summary;
  EXPECT_FALSE(ReadCheckNotes(bytes.data(), progress - 1, summary, nullptr));
  EXPECT_LT(summary.stepStartedAt[0], 0);
}

// Counts and texts that no writer gives are bounded all the same.
TEST(CheckNotes, HostileCountsAndTextsStayInBounds) {
  std::vector<unsigned char> bytes = NotesOfRefusedConnect();
  const std::size_t progress = sizeof(std::int32_t) + offsetof(CheckSummary, firstRecord);
  const std::size_t summaryAt = progress + sizeof(std::int32_t);
  CheckSummary summary;
  std::memcpy(&summary, bytes.data() + summaryAt, sizeof summary);
  summary.recordCount = 1000;
  summary.step = static_cast<CheckStep>(77);
  std::memset(summary.database, 'x', sizeof summary.database);
  std::memset(summary.firstRecord.msg, 'y', sizeof summary.firstRecord.msg);
  std::memcpy(bytes.data() + summaryAt, &summary, sizeof summary);
  const std::int32_t records = 1 << 30;
  std::memcpy(bytes.data() + summaryAt + sizeof summary, &records, sizeof records);

  MoreRecords more;
  ASSERT_TRUE(ReadCheckNotes(bytes.data(), bytes.size(), summary, &more));
  EXPECT_EQ(summary.recordCount, 0);
  EXPECT_EQ(summary.step, CheckStep::kConfigFile);
  EXPECT_EQ(more.count, 0);
  EXPECT_EQ(std::strlen(summary.database), sizeof summary.database - 1);
  EXPECT_EQ(std::strlen(summary.firstRecord.msg), sizeof summary.firstRecord.msg - 1);
}

// A result that came in after the bound is told as a check stopped at the
// bound: the step that ran then, nothing after it, no result of a step.
TEST(CheckNotes, AResultPastTheBoundIsCutToWhatRanAtIt) {
  CheckSummary done;
  ClearCheckSummary(done);
  const double starts[] = {0, 0.01, 0.02, 0.03, 0.5};
  for (int step = 0; step < kCheckSteps - 1; ++step) {
    done.stepStartedAt[step] = starts[step];
  }
  done.step = CheckStep::kDone;
  done.finished = true;
  done.status = 100;
  done.statusKnown = true;
  done.clients = 4;
  done.databaseKnown = true;
  CopyBounded(done.database, sizeof done.database, "sales");
  done.endedAt = 0.9;

  const struct {
    double bound;
    CheckStep step;
    bool sourceKnown;
  } cuts[] = {{0.4, CheckStep::kConnect, true},
              {0.6, CheckStep::kCount, true},
              {0.025, CheckStep::kLookup, false}};
  for (const auto& cut : cuts) {
    CheckSummary summary = done;
    CutAtBound(summary, cut.bound);
    EXPECT_EQ(summary.step, cut.step) << cut.bound;
    EXPECT_FALSE(summary.finished || summary.statusKnown) << cut.bound;
    EXPECT_EQ(summary.clients, 0) << cut.bound;
    EXPECT_EQ(summary.databaseKnown, cut.sourceKnown) << cut.bound;
    EXPECT_EQ(std::strcmp(summary.database, "sales") == 0, cut.sourceKnown) << cut.bound;
    double seconds = 0;
    EXPECT_FALSE(StepSeconds(summary, cut.step, seconds)) << cut.bound;
    for (int step = static_cast<int>(cut.step) + 1; step < kCheckSteps; ++step) {
      EXPECT_LT(summary.stepStartedAt[step], 0) << cut.bound;
    }
  }
}

}  // namespace
}  // namespace valkoris
