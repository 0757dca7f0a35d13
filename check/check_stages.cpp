#include "check/check_stages.h"

#include <cstdio>
#include <cstring>

#include <unistd.h>

#include "check/exit_status.h"
#include "common/bounded_copy.h"
#include "common/monotonic_clock.h"
#include "common/secure_wipe.h"
#include "common/text_escape.h"
#include "config/regular_file.h"
#include "config/text_start.h"
#include "db/data_source_list.h"

namespace valkoris {

namespace {

double SecondsSinceStart(const CheckSettings& settings) {
  return SecondsBetween(settings.started, MonotonicNow());
}

// Marks step as begun and tells the caller.
void BeginStep(const CheckSettings& settings, CheckStep step, CheckSummary& summary) {
  summary.step = step;
  summary.stepStartedAt[static_cast<int>(step)] = SecondsSinceStart(settings);
  if (settings.stepBegun != nullptr) {
    settings.stepBegun(summary, settings.context);
  }
}

// Ends the check at its current step with status.
void Finish(const CheckSettings& settings, int status, CheckSummary& summary) {
  summary.status = status;
  summary.statusKnown = true;
  summary.endedAt = SecondsSinceStart(settings);
  summary.finished = true;
}

// Keeps the records of a failure: the first in the summary, the rest in
// more.
void KeepRecords(const DiagList& list, CheckSummary& summary, MoreRecords& more) {
  const int count = list.count < kMaxDiagRecords ? list.count : kMaxDiagRecords;
  summary.recordCount = count < 0 ? 0 : count;
  KeepFirstRecord(list, summary.firstRecord);
  more.count = summary.recordCount > 1 ? summary.recordCount - 1 : 0;
  for (int i = 0; i < more.count; ++i) {
    more.records[i] = list.records[i + 1];
  }
}

// Whether the looked-up values may be used to connect; fills facts.
LookupStop StopBeforeConnect(const ConnectValues& values, const ValueKeySetting& key,
                             LookupStopFacts& facts) {
  std::memset(&facts, 0, sizeof facts);
  facts.databaseShared = DatabaseSharesPassRecord(values);
  facts.loginShared = LoginSharesPassRecord(values);
  facts.keyHasByteOrderMark = KeyBeginsWithByteOrderMark(key);
  if (facts.databaseShared || facts.loginShared) {
    facts.headerLine = values.passPlace.headerLine;
    facts.entryLine = values.passPlace.entryLine;
    facts.sectionEmpty = values.passPlace.bySection;
    facts.clientZero = values.passPlace.byClient;
    facts.stop = LookupStop::kSharedPassRecord;
  } else if (!IsShowableText(values.database, std::strlen(values.database))) {
    facts.stop = LookupStop::kDatabaseNotText;
  }
  return facts.stop;
}

}  // namespace

long DriverTimeoutSeconds(MonotonicTime now, MonotonicTime deadline) {
  if (deadline.nanoseconds == 0) {
    return 0;
  }
  const double remaining = SecondsBetween(now, deadline);
  return remaining <= 1 ? 1 : static_cast<long>(remaining);
}

void ConnectAndCount(const CheckSettings& settings, ConnectValues& values, CheckSummary& summary,
                     MoreRecords& more) {
  static ConnectOutcome connect;
  static CountOutcome count;
  // check_valkoris and valkoris-diagnose show these records: one that
  // holds a password too short to be masked is withheld.
  const long loginTimeout = DriverTimeoutSeconds(MonotonicNow(), settings.deadline);
  const ConnectRequest request = {values.database,      values.login,
                                  values.pass,          loginTimeout,
                                  settings.diagRecords, /*withholdShortPassword=*/true};
  summary.loginTimeoutSeconds = LoginTimeoutGiven(request);
  BeginStep(settings, CheckStep::kConnect, summary);
  OdbcSession session;
  ConnectDataSource(session, request, connect);
  WipeConnectValues(values);
  summary.connectStep = connect.step;
  summary.tooLong = connect.tooLong;
  if (connect.step != ConnectStep::kConnected) {
    ReleaseSession(session);
    KeepRecords(connect.diag, summary, more);
    // The names the account could have meant: listing them loads no
    // driver and takes a moment of the bound that remains.
    if (summary.recordCount > 0 && std::strcmp(summary.firstRecord.sqlState, "IM002") == 0) {
      ListDataSourceNames(summary.userDataSources, sizeof summary.userDataSources,
                          summary.systemDataSources, sizeof summary.systemDataSources);
    }
    Finish(settings, kExitUsageOrConnect, summary);
    return;
  }
  const CountRequest countRequest = {DriverTimeoutSeconds(MonotonicNow(), settings.deadline),
                                     settings.diagRecords};
  summary.queryTimeoutSeconds = countRequest.queryTimeoutSeconds;
  BeginStep(settings, CheckStep::kCount, summary);
  CountClients(session, countRequest, count);
  ReleaseSession(session);
  summary.countStep = count.step;
  summary.countResult = count.result;
  if (count.step != CountStep::kCounted) {
    KeepRecords(count.diag, summary, more);
    Finish(settings, CountFailureStatus(count.result), summary);
    return;
  }
  summary.clients = count.count;
  summary.step = CheckStep::kDone;
  Finish(settings, kExitSuccess, summary);
}

void RunCheckStages(const CheckSettings& settings, CheckSummary& summary, MoreRecords& more) {
  ClearCheckSummary(summary);
  more.count = 0;
  summary.connectStep = ConnectStep::kConnected;
  summary.countStep = CountStep::kCounted;
  summary.keyFile = ValueKeyResult::kLoaded;

  BeginStep(settings, CheckStep::kConfigFile, summary);
  // The file's first bytes are read while it is open for this step, not
  // opened again for them; the lookup step reports them.
  int configFd = -1;
  summary.configFile =
      OpenRegularFile(settings.configPath, &configFd, nullptr, &summary.configFileError);
  if (summary.configFile != FileOpenResult::kOpened) {
    Finish(settings, kExitConfigNotOpenable, summary);
    return;
  }
  const TextStart configStart = ReadTextStartOf(configFd);
  close(configFd);
  BeginStep(settings, CheckStep::kKeyFile, summary);
  ValueKeySetting key;
  summary.keyFile = LoadValueKey(settings.keyFilePath, key, &summary.keyFileDetail);
  if (summary.keyFile != ValueKeyResult::kLoaded) {
    Finish(settings, kExitConfigNotOpenable, summary);
    return;
  }
  BeginStep(settings, CheckStep::kLookup, summary);
  summary.configStart = configStart;
  ConnectValues values;
  ReadConnectValues(settings.configPath, key, values);
  const LookupStop stop = StopBeforeConnect(values, key, summary.lookupStop);
  WipeValueKey(key);
  summary.databaseHidden = summary.lookupStop.databaseShared;
  // A data source name that is not text is not shown either: it is bytes
  // of the wrong key, other ones with every key.
  if (!summary.databaseHidden && IsShowableText(values.database, std::strlen(values.database))) {
    CopyBounded(summary.database, sizeof summary.database, values.database);
  }
  const std::size_t loginLength = std::strlen(values.login);
  if (!summary.lookupStop.loginShared && loginLength < sizeof summary.login &&
      IsShowableText(values.login, loginLength)) {
    CopyBounded(summary.login, sizeof summary.login, values.login);
  }
  // A stop names the data source when it is hidden or text; the connect
  // names whatever it connects with.
  summary.databaseKnown =
      stop == LookupStop::kNone || summary.databaseHidden || summary.database[0] != '\0';
  if (stop != LookupStop::kNone) {
    WipeConnectValues(values);
    Finish(settings, kExitUsageOrConnect, summary);
    summary.statusKnown = false;
    return;
  }
  ConnectAndCount(settings, values, summary, more);
}

void DescribeLookupStop(const LookupStopFacts& facts, char* text, std::size_t size) {
  if (size == 0) {
    return;
  }
  text[0] = '\0';
  switch (facts.stop) {
    case LookupStop::kNone:
      return;
    case LookupStop::kDatabaseNotText:
      std::snprintf(text, size,
                    "the data source name does not decrypt to text: the key file is probably not "
                    "the one this file was written with%s",
                    facts.keyHasByteOrderMark
                        ? " (the key file begins with a UTF-8 byte-order mark, which counts as "
                          "part of the key)"
                        : "");
      return;
    case LookupStop::kSharedPassRecord:
      break;
  }
  const bool both = facts.databaseShared && facts.loginShared;
  const char* fix = facts.sectionEmpty && facts.clientZero
                        ? "a section in its header line and a client number other than 0 in "
                          "its entry line"
                    : facts.clientZero ? "a client number other than 0 in its entry line"
                                       : "a section in its header line";
  std::snprintf(text, size,
                "%s from the record of PASS at line %ld, which is taken for every key: not "
                "connected, so that the password is not sent as the %s; give that record %s",
                both                   ? "DATABASE and LOGIN come"
                : facts.databaseShared ? "DATABASE comes"
                                       : "LOGIN comes",
                facts.headerLine,
                both                   ? "data source name and the user name"
                : facts.databaseShared ? "data source name"
                                       : "user name",
                fix);
}

const char* CheckStepName(CheckStep step) {
  switch (step) {
    case CheckStep::kConfigFile:
      return "configuration file";
    case CheckStep::kKeyFile:
      return "key file";
    case CheckStep::kLookup:
      return "lookup";
    case CheckStep::kConnect:
      return "connect";
    case CheckStep::kCount:
      return "count";
    case CheckStep::kDone:
      return "done";
  }
  return "check";
}

}  // namespace valkoris
