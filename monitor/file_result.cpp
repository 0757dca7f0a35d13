#include "monitor/file_result.h"

#include <cstdlib>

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
