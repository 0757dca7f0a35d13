#include "check/check_stages.h"

#include <cstdio>
#include <cstring>

#include "check/exit_status.h"
#include "common/bounded_copy.h"
#include "common/secure_wipe.h"
#include "common/text_escape.h"

namespace valkoris {

namespace {

long StageStarting(const CheckSettings& settings, CheckStep step) {
  return settings.stageStarting == nullptr ? 0 : settings.stageStarting(step, settings.context);
}

// Connects and counts with the looked-up values; wipes them.
void ConnectAndCount(const CheckSettings& settings, ConnectValues& values, CheckOutcome& outcome) {
  const ConnectRequest connect = {values.database, values.login, values.pass,
                                  StageStarting(settings, CheckStep::kConnect),
                                  settings.diagRecords};
  OdbcSession session;
  ConnectDataSource(session, connect, outcome.connect);
  WipeConnectValues(values);
  if (outcome.connect.step != ConnectStep::kConnected) {
    outcome.failedStep = CheckStep::kConnect;
    outcome.status = kExitUsageOrConnect;
    ReleaseSession(session);
    return;
  }
  const CountRequest count = {StageStarting(settings, CheckStep::kCount), settings.diagRecords};
  CountClients(session, count, outcome.count);
  ReleaseSession(session);
  if (outcome.count.step != CountStep::kCounted) {
    outcome.failedStep = CheckStep::kCount;
    outcome.status = CountFailureStatus(outcome.count.result);
    return;
  }
  outcome.failedStep = CheckStep::kDone;
  outcome.status = kExitSuccess;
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

void RunCheckStages(const CheckSettings& settings, CheckOutcome& outcome) {
  std::memset(&outcome, 0, sizeof outcome);
  outcome.connect.step = ConnectStep::kConnected;
  outcome.count.step = CountStep::kCounted;
  outcome.keyFile = ValueKeyResult::kLoaded;

  StageStarting(settings, CheckStep::kConfigFile);
  outcome.configFile = ProbeRegularFile(settings.configPath, &outcome.configFileError);
  if (outcome.configFile != FileOpenResult::kOpened) {
    outcome.failedStep = CheckStep::kConfigFile;
    outcome.status = kExitConfigNotOpenable;
    return;
  }
  StageStarting(settings, CheckStep::kKeyFile);
  ValueKeySetting key;
  outcome.keyFile = LoadValueKey(settings.keyFilePath, key, &outcome.keyFileDetail);
  if (outcome.keyFile != ValueKeyResult::kLoaded) {
    outcome.failedStep = CheckStep::kKeyFile;
    outcome.status = kExitConfigNotOpenable;
    return;
  }
  StageStarting(settings, CheckStep::kLookup);
  ConnectValues values;
  ReadConnectValues(settings.configPath, key, values);
  const LookupStop stop = StopBeforeConnect(values, key, outcome.lookupStop);
  WipeValueKey(key);
  outcome.databasePlace = values.databasePlace;
  outcome.loginPlace = values.loginPlace;
  outcome.passPlace = values.passPlace;
  outcome.databaseHidden = outcome.lookupStop.databaseShared;
  // A data source name that is not text is not shown either: it is bytes
  // of the wrong key, other ones with every key.
  if (!outcome.databaseHidden && IsShowableText(values.database, std::strlen(values.database))) {
    CopyBounded(outcome.database, sizeof outcome.database, values.database);
  }
  if (stop != LookupStop::kNone) {
    WipeConnectValues(values);
    outcome.failedStep = CheckStep::kLookup;
    outcome.status = kExitUsageOrConnect;
    return;
  }
  ConnectAndCount(settings, values, outcome);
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
