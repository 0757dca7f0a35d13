#include "monitor/formats.h"

#include <cstdio>
#include <cstring>

#include "common/text_escape.h"

namespace valkoris {

namespace {

const char* OpenWords(FileOpenResult result) {
  switch (result) {
    case FileOpenResult::kOpened:
      return "opened";
    case FileOpenResult::kMissing:
      return "no such file";
    case FileOpenResult::kNoPermission:
      return "permission denied";
    case FileOpenResult::kNotRegular:
      return "not a regular file";
    case FileOpenResult::kFailed:
      break;
  }
  return "cannot be read";
}

const char* KeyFileWords(ValueKeyResult result) {
  switch (result) {
    case ValueKeyResult::kLoaded:
      return "loaded";
    case ValueKeyResult::kUnreadable:
      return "missing, not a regular file, or not readable";
    case ValueKeyResult::kEmpty:
      return "its first line is empty";
    case ValueKeyResult::kZeroByte:
      return "it holds a zero byte";
    case ValueKeyResult::kTooLong:
      return "its first line is longer than 1024 bytes";
    case ValueKeyResult::kWritableByOthers:
      return "others may write it";
    case ValueKeyResult::kReadableByOthers:
      return "others may read it";
    case ValueKeyResult::kWritableByGroup:
      return "its group may write it";
  }
  return "not usable";
}

void AppendDiag(TextBuffer& out, const FileResult& result) {
  if (!result.hasDiag) {
    out.Append("no diagnostic record");
    return;
  }
  out.Format("SQL state %s, native code %ld: %s", result.diag.sqlState,
             static_cast<long>(result.diag.sqlCode), result.diag.msg);
}

void AppendSource(TextBuffer& out, const FileResult& result) {
  if (!result.databaseKnown) {
    return;
  }
  if (result.databaseHidden) {
    out.Append("data source not shown: ");
  } else if (result.database[0] == '\0') {
    out.Append("no data source: ");
  } else {
    out.Format("data source %s: ", result.database);
  }
}

bool DriverStep(CheckStep step) { return step == CheckStep::kConnect || step == CheckStep::kCount; }

void DescribeReported(TextBuffer& out, const FileResult& result, const MonitorOptions& options) {
  switch (result.step) {
    case CheckStep::kConfigFile:
      out.Format("configuration file %s cannot be opened: %s", result.path,
                 OpenWords(result.configFile));
      return;
    case CheckStep::kKeyFile:
      out.Format("key file %s cannot be used: %s", options.keyFilePath,
                 KeyFileWords(result.keyFile));
      return;
    case CheckStep::kLookup: {
      char text[kLookupStopTextBytes];
      DescribeLookupStop(result.lookupStop, text, sizeof text);
      out.Append(text[0] != '\0' ? text : "the lookup failed");
      return;
    }
    case CheckStep::kConnect:
      switch (result.connectStep) {
        case ConnectStep::kValueTooLong:
          out.Format("%s is longer than %zu characters", result.tooLongKey, kConnectFieldBytes - 1);
          return;
        case ConnectStep::kEnvironment:
          out.Append("connect failed: no ODBC environment handle");
          return;
        case ConnectStep::kConnectionHandle:
          out.Append("connect failed: no ODBC connection handle");
          return;
        case ConnectStep::kConnected:
        case ConnectStep::kConnect:
          break;
      }
      out.Append("connect failed: ");
      AppendDiag(out, result);
      return;
    case CheckStep::kCount:
      switch (result.countStep) {
        case CountStep::kStatementHandle:
          out.Append("count failed: no statement handle");
          return;
        case CountStep::kFetchReturn:
          out.Format("count returned no row (fetch return code %d)", result.countResult);
          return;
        case CountStep::kCounted:
        case CountStep::kExecute:
        case CountStep::kFetch:
          break;
      }
      out.Append("count failed: ");
      AppendDiag(out, result);
      return;
    case CheckStep::kDone:
      break;
  }
  out.Format("%ld client%s in %.3f s", static_cast<long>(result.clients),
             result.clients == 1 ? "" : "s", result.totalSeconds);
  char alert[96];
  if (DescribeAlert(options.clientsCritical, options.clientsWarning, RangeUnit::kCount,
                    static_cast<double>(result.clients), alert, sizeof alert)) {
    out.Format(", %s", alert);
  }
  if (DescribeAlert(options.timeCritical, options.timeWarning, RangeUnit::kSeconds,
                    result.totalSeconds, alert, sizeof alert)) {
    out.Format(", %s", alert);
  }
}

// ---- plug-in ---------------------------------------------------------------

void AppendPerfSeconds(TextBuffer& out, const char* label, const char* suffix, bool measured,
                       double seconds, const char* thresholds) {
  out.Format("'%s%s'=", label, suffix);
  if (measured) {
    out.Format("%.6fs", seconds);
  } else {
    out.AppendChar('U');
  }
  out.Format(";%s;0", thresholds);
}

void AppendPerfData(TextBuffer& out, const FileResult& result, const MonitorOptions& options,
                    const char* suffix) {
  char warning[64];
  char critical[64];
  FormatRange(options.timeWarning, warning, sizeof warning);
  FormatRange(options.timeCritical, critical, sizeof critical);
  char thresholds[160];
  std::snprintf(thresholds, sizeof thresholds, "%s;%s", warning, critical);
  AppendPerfSeconds(out, "time", suffix, result.end != FileEnd::kNotStarted, result.totalSeconds,
                    thresholds);
  out.AppendChar(' ');
  AppendPerfSeconds(out, "connect_time", suffix, result.connectMeasured, result.connectSeconds,
                    ";");
  out.AppendChar(' ');
  AppendPerfSeconds(out, "query_time", suffix, result.queryMeasured, result.querySeconds, ";");
  out.Format(" 'clients%s'=", suffix);
  if (result.counted) {
    out.Format("%ld", static_cast<long>(result.clients));
  } else {
    out.AppendChar('U');
  }
  FormatRange(options.clientsWarning, warning, sizeof warning);
  FormatRange(options.clientsCritical, critical, sizeof critical);
  out.Format(";%s;%s;0", warning, critical);
}

void AppendDescriptionAsPluginText(TextBuffer& out, const FileResult& result,
                                   const MonitorOptions& options) {
  TextBuffer raw;
  DescribeResult(raw, result, options);
  raw.TrimTrailingSpace();
  AppendPluginText(out, raw.data());
  if (raw.failed()) {
    out.MarkFailed();
  }
}

// ---- Prometheus ------------------------------------------------------------

void AppendLabels(TextBuffer& out, const FileResult& result, const char* step) {
  out.Append("{file=\"");
  AppendPrometheusLabelValue(out, result.path);
  out.Append("\",data_source=\"");
  if (result.databaseKnown && !result.databaseHidden) {
    AppendPrometheusLabelValue(out, result.database);
  }
  out.AppendChar('"');
  if (step != nullptr) {
    out.Format(",step=\"%s\"", step);
  }
  out.AppendChar('}');
}

void AppendFamily(TextBuffer& out, const char* name, const char* help) {
  out.Format("# HELP %s %s\n# TYPE %s gauge\n", name, help, name);
}

bool Succeeded(const FileResult& result) {
  return result.end == FileEnd::kReported && result.step == CheckStep::kDone;
}

}  // namespace

void DescribeResult(TextBuffer& out, const FileResult& result, const MonitorOptions& options) {
  char bound[32];
  FormatSeconds(options.timeoutSeconds, bound, sizeof bound);
  switch (result.end) {
    case FileEnd::kNotStarted:
      out.Format("the check could not be started: %s", std::strerror(result.error));
      return;
    case FileEnd::kTimedOut:
      AppendSource(out, result);
      out.Format("%s did not answer within %s s", CheckStepName(result.step), bound);
      return;
    case FileEnd::kCrashed:
      AppendSource(out, result);
      out.Format("the %s crashed (signal %d, %s) during %s",
                 DriverStep(result.step) ? "driver" : "check", result.signal,
                 strsignal(result.signal), CheckStepName(result.step));
      return;
    case FileEnd::kNoReport:
      AppendSource(out, result);
      out.Format("the check ended without a result (exit status %d) during %s", result.exitStatus,
                 CheckStepName(result.step));
      return;
    case FileEnd::kReported:
      break;
  }
  AppendSource(out, result);
  DescribeReported(out, result, options);
}

void FormatPlugin(TextBuffer& out, const FileResult* results, std::size_t count,
                  const MonitorOptions& options, MonitorState worst) {
  if (count == 1) {
    out.Format("VALKORIS %s - ", MonitorStateWord(results[0].state));
    AppendDescriptionAsPluginText(out, results[0], options);
    out.Append(" | ");
    AppendPerfData(out, results[0], options, "");
    out.AppendChar('\n');
    return;
  }
  std::size_t tally[4] = {0, 0, 0, 0};
  for (std::size_t i = 0; i < count; ++i) {
    ++tally[static_cast<int>(results[i].state)];
  }
  out.Format("VALKORIS %s - %zu files:", MonitorStateWord(worst), count);
  const MonitorState order[] = {MonitorState::kCritical, MonitorState::kWarning,
                                MonitorState::kUnknown, MonitorState::kOk};
  const char* separator = " ";
  for (MonitorState state : order) {
    if (tally[static_cast<int>(state)] > 0) {
      out.Format("%s%zu %s", separator, tally[static_cast<int>(state)], MonitorStateWord(state));
      separator = ", ";
    }
  }
  out.Append(" |");
  for (std::size_t i = 0; i < count; ++i) {
    // The file's label, not its place: reordering -f keeps each graph.
    char suffix[kLabelBytes + 1];
    std::snprintf(suffix, sizeof suffix, "_%s", results[i].label);
    out.AppendChar(' ');
    AppendPerfData(out, results[i], options, suffix);
  }
  out.AppendChar('\n');
  for (std::size_t i = 0; i < count; ++i) {
    out.Format("%s - ", MonitorStateWord(results[i].state));
    AppendPluginText(out, results[i].path);
    out.Append(": ");
    AppendDescriptionAsPluginText(out, results[i], options);
    out.AppendChar('\n');
  }
}

void FormatJson(TextBuffer& out, const FileResult* results, std::size_t count,
                const MonitorOptions& options) {
  for (std::size_t i = 0; i < count; ++i) {
    const FileResult& result = results[i];
    const bool reported = result.end == FileEnd::kReported;
    out.Append("{\"file\":");
    AppendJsonString(out, result.path);
    out.Format(",\"state\":\"%s\",\"status\":", MonitorStateWord(result.state));
    if (reported) {
      out.Format("%d", result.status);
    } else {
      out.Append("null");
    }
    out.Append(",\"step\":");
    AppendJsonString(out, CheckStepName(result.step));
    out.Append(",\"data_source\":");
    if (result.databaseKnown && !result.databaseHidden) {
      AppendJsonString(out, result.database);
    } else {
      out.Append("null");
    }
    out.Format(",\"data_source_hidden\":%s,\"clients\":", result.databaseHidden ? "true" : "false");
    if (result.counted) {
      out.Format("%ld", static_cast<long>(result.clients));
    } else {
      out.Append("null");
    }
    if (reported && result.hasDiag) {
      out.Append(",\"sql_state\":");
      AppendJsonString(out, result.diag.sqlState);
      out.Format(",\"native_code\":%ld,\"message\":", static_cast<long>(result.diag.sqlCode));
      AppendJsonString(out, result.diag.msg);
    } else {
      out.Append(",\"sql_state\":null,\"native_code\":null,\"message\":null");
    }
    out.Append(",\"seconds\":{\"total\":");
    if (result.end != FileEnd::kNotStarted) {
      out.Format("%.6f", result.totalSeconds);
    } else {
      out.Append("null");
    }
    out.Append(",\"connect\":");
    if (result.connectMeasured) {
      out.Format("%.6f", result.connectSeconds);
    } else {
      out.Append("null");
    }
    out.Append(",\"query\":");
    if (result.queryMeasured) {
      out.Format("%.6f", result.querySeconds);
    } else {
      out.Append("null");
    }
    out.Format("},\"timed_out\":%s,\"signal\":",
               result.end == FileEnd::kTimedOut ? "true" : "false");
    if (result.end == FileEnd::kCrashed) {
      out.Format("%d", result.signal);
    } else {
      out.Append("null");
    }
    // The text of the file's plug-in line: one line.
    TextBuffer text;
    AppendDescriptionAsPluginText(text, result, options);
    out.Append(",\"text\":");
    AppendJsonString(out, text.data());
    if (text.failed()) {
      out.MarkFailed();
    }
    out.Format(",\"timestamp\":%.3f}\n", result.finishedAt);
  }
}

void FormatPrometheus(TextBuffer& out, const FileResult* results, std::size_t count) {
  AppendFamily(out, "valkoris_check_success",
               "1 when the check connected and counted the clients (the time and client "
               "thresholds aside), 0 otherwise.");
  for (std::size_t i = 0; i < count; ++i) {
    out.Append("valkoris_check_success");
    AppendLabels(out, results[i], nullptr);
    out.Format(" %d\n", Succeeded(results[i]) ? 1 : 0);
  }
  AppendFamily(out, "valkoris_check_state",
               "State of the check: 0 OK, 1 WARNING, 2 CRITICAL, 3 UNKNOWN.");
  for (std::size_t i = 0; i < count; ++i) {
    out.Append("valkoris_check_state");
    AppendLabels(out, results[i], nullptr);
    out.Format(" %d\n", static_cast<int>(results[i].state));
  }
  AppendFamily(out, "valkoris_check_duration_seconds",
               "Seconds that the check took: in total, to connect, and to count.");
  for (std::size_t i = 0; i < count; ++i) {
    const FileResult& result = results[i];
    const struct {
      const char* step;
      bool measured;
      double seconds;
    } steps[] = {{"total", result.end != FileEnd::kNotStarted, result.totalSeconds},
                 {"connect", result.connectMeasured, result.connectSeconds},
                 {"query", result.queryMeasured, result.querySeconds}};
    for (const auto& step : steps) {
      if (step.measured) {
        out.Append("valkoris_check_duration_seconds");
        AppendLabels(out, result, step.step);
        out.Format(" %.6f\n", step.seconds);
      }
    }
  }
  AppendFamily(out, "valkoris_clients", "Rows of the client table RODERADI.KRS112MND.");
  for (std::size_t i = 0; i < count; ++i) {
    if (results[i].counted) {
      out.Append("valkoris_clients");
      AppendLabels(out, results[i], nullptr);
      out.Format(" %ld\n", static_cast<long>(results[i].clients));
    }
  }
  AppendFamily(out, "valkoris_status",
               "Exit status that valkoris ends with for the same file (none after a timeout "
               "or a crash).");
  for (std::size_t i = 0; i < count; ++i) {
    if (results[i].end == FileEnd::kReported) {
      out.Append("valkoris_status");
      AppendLabels(out, results[i], nullptr);
      out.Format(" %d\n", results[i].status);
    }
  }
  AppendFamily(out, "valkoris_check_timestamp_seconds",
               "Unix time at which the result of the check was known.");
  for (std::size_t i = 0; i < count; ++i) {
    out.Append("valkoris_check_timestamp_seconds");
    AppendLabels(out, results[i], nullptr);
    out.Format(" %.3f\n", results[i].finishedAt);
  }
}

}  // namespace valkoris
