#include "check/check_stages.h"

#include <cstring>

#include "check/exit_status.h"
#include "common/bounded_copy.h"
#include "common/secure_wipe.h"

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
  WipeValueKey(key);
  outcome.databasePlace = values.databasePlace;
  outcome.loginPlace = values.loginPlace;
  outcome.passPlace = values.passPlace;
  outcome.databaseHidden = DatabaseSharesPassRecord(values);
  if (!outcome.databaseHidden) {
    CopyBounded(outcome.database, sizeof outcome.database, values.database);
  }
  ConnectAndCount(settings, values, outcome);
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
