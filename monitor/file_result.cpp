#include "monitor/file_result.h"

#include <cstdlib>
#include <cstring>

namespace valkoris {

const char* MonitorStateWord(MonitorState state) {
  switch (state) {
    case MonitorState::kOk:
      return "OK";
    case MonitorState::kWarning:
      return "WARNING";
    case MonitorState::kCritical:
      return "CRITICAL";
    case MonitorState::kUnknown:
      return "UNKNOWN";
  }
  return "UNKNOWN";
}

namespace {

int Rank(MonitorState state) {
  switch (state) {
    case MonitorState::kOk:
      return 0;
    case MonitorState::kUnknown:
      return 1;
    case MonitorState::kWarning:
      return 2;
    case MonitorState::kCritical:
      return 3;
  }
  return 1;
}

}  // namespace

MonitorState WorseState(MonitorState a, MonitorState b) { return Rank(b) > Rank(a) ? b : a; }

bool Counted(const FileResult& result) {
  return result.end == FileEnd::kReported && result.check.step == CheckStep::kDone;
}

const char* const kFailureReasons[] = {
    "arguments",
    "not_started",
    "config_file",
    "key_file",
    "config_encoding",
    "shared_record",
    "not_text",
    "lookup_failed",
    "value_too_long",
    "odbc_handle",
    "data_source_not_found",
    "driver_not_loaded",
    "login_failed",
    "connect_failed",
    "count_failed",
    "timeout",
    "crashed",
    "no_report",
};
const std::size_t kFailureReasonCount = sizeof kFailureReasons / sizeof kFailureReasons[0];

namespace {

bool StateIs(const DiagRecord& record, const char* state) {
  return std::strcmp(record.sqlState, state) == 0;
}

// A refused connect by its first diagnostic record: the SQL states the
// driver managers give for a data source or a driver they cannot find or
// load (unixODBC tells a driver library it cannot open with 01000 and its
// own words), the class 28 of a refused login (and libpq's words, which
// psqlODBC passes on under 08001), and a driver's own timeout.
const char* ConnectReason(const FileResult& result) {
  if (result.check.recordCount == 0) {
    return "connect_failed";
  }
  const DiagRecord& record = result.check.firstRecord;
  if (StateIs(record, "IM002")) {
    return "data_source_not_found";
  }
  if (StateIs(record, "IM003") ||
      (StateIs(record, "01000") &&
       std::strstr(record.msg, "[Driver Manager]Can't open lib") != nullptr)) {
    return "driver_not_loaded";
  }
  if (std::strncmp(record.sqlState, "28", 2) == 0 ||
      std::strstr(record.msg, "authentication failed") != nullptr) {
    return "login_failed";
  }
  if (StateIs(record, "HYT00") || StateIs(record, "HYT01")) {
    return "timeout";
  }
  return "connect_failed";
}

}  // namespace

const char* FailureReason(const FileResult& result) {
  switch (result.end) {
    case FileEnd::kNotStarted:
      return result.notStartedReason != nullptr ? "arguments" : "not_started";
    case FileEnd::kTimedOut:
      return "timeout";
    case FileEnd::kCrashed:
      return "crashed";
    case FileEnd::kNoReport:
      return "no_report";
    case FileEnd::kReported:
      break;
  }
  switch (result.check.step) {
    case CheckStep::kConfigFile:
      return "config_file";
    case CheckStep::kKeyFile:
      return "key_file";
    case CheckStep::kLookup:
      // A UTF-16 file's bytes are no record an editor shows: that comes
      // before what the record rules found.
      if (result.check.configStart == TextStart::kUtf16LittleEndian ||
          result.check.configStart == TextStart::kUtf16BigEndian) {
        return "config_encoding";
      }
      switch (result.check.lookupStop.stop) {
        case LookupStop::kSharedPassRecord:
          return "shared_record";
        case LookupStop::kDatabaseNotText:
          return "not_text";
        case LookupStop::kNone:
          break;
      }
      return "lookup_failed";
    case CheckStep::kConnect:
      switch (result.check.connectStep) {
        case ConnectStep::kValueTooLong:
          return "value_too_long";
        case ConnectStep::kEnvironment:
        case ConnectStep::kConnectionHandle:
          return "odbc_handle";
        case ConnectStep::kConnect:
        case ConnectStep::kConnected:
          break;
      }
      return ConnectReason(result);
    case CheckStep::kCount:
      if (result.check.recordCount > 0 && (StateIs(result.check.firstRecord, "HYT00") ||
                                           StateIs(result.check.firstRecord, "HYT01"))) {
        return "timeout";
      }
      return "count_failed";
    case CheckStep::kDone:
      break;
  }
  return nullptr;
}

void FreeMoreDiag(FileResult* results, std::size_t count) {
  for (std::size_t i = 0; i < count; ++i) {
    std::free(results[i].moreDiag);
    results[i].moreDiag = nullptr;
    results[i].moreDiagCount = 0;
  }
}

MonitorState EvaluateState(const FileResult& result, const MonitorOptions& options) {
  switch (result.end) {
    case FileEnd::kTimedOut:
    case FileEnd::kCrashed:
    case FileEnd::kNoReport:
      return MonitorState::kCritical;
    case FileEnd::kNotStarted:
      return MonitorState::kUnknown;
    case FileEnd::kReported:
      break;
  }
  switch (result.check.step) {
    case CheckStep::kConfigFile:
    case CheckStep::kKeyFile:
    case CheckStep::kLookup:
      return MonitorState::kUnknown;
    case CheckStep::kConnect:
      return result.check.connectStep == ConnectStep::kValueTooLong ? MonitorState::kUnknown
                                                                    : MonitorState::kCritical;
    case CheckStep::kCount:
      return MonitorState::kCritical;
    case CheckStep::kDone:
      break;
  }
  const double clients = static_cast<double>(result.check.clients);
  if (RangeAlerts(options.clientsCritical, clients) ||
      RangeAlerts(options.timeCritical, result.totalSeconds)) {
    return MonitorState::kCritical;
  }
  if (RangeAlerts(options.clientsWarning, clients) ||
      RangeAlerts(options.timeWarning, result.totalSeconds)) {
    return MonitorState::kWarning;
  }
  return MonitorState::kOk;
}

}  // namespace valkoris
