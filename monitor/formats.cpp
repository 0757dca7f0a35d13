#include "monitor/formats.h"

#include <cstdio>
#include <cstring>

#include "common/child_runner.h"
#include "common/text_escape.h"
#include "config/account_groups.h"
#include "config/key_file_access.h"
#include "config/system_error.h"
#include "config/text_start.h"
#include "db/odbc_files.h"

namespace valkoris {

namespace {

// Why a file did not open: the system's reason where it gave one ("No such
// file or directory", "Permission denied"), else the result's words ("not a
// regular file").
void AppendOpenReason(TextBuffer& out, FileOpenResult result, int systemError) {
  out.Append(systemError != 0 ? SystemErrorText(systemError) : FileOpenWords(result));
}

// Why the key file cannot be used: how it failed to open or be read, or
// every refusal of the permission rule.
void AppendKeyFileReason(TextBuffer& out, ValueKeyResult result, const ValueKeyDetail& detail) {
  if (result == ValueKeyResult::kUnreadable && detail.opened != FileOpenResult::kOpened) {
    AppendOpenReason(out, detail.opened, detail.systemError);
    return;
  }
  if (result == ValueKeyResult::kUnreadable && detail.systemError != 0) {
    out.Format("it cannot be read: %s", SystemErrorText(detail.systemError));
    return;
  }
  const char* separator = "";
  bool named = false;
  for (unsigned refusal : kKeyFileRefusals) {
    if ((detail.refused & refusal) != 0) {
      out.Format("%s%s", separator, KeyFileRefusalWords(refusal));
      separator = ", ";
      named = true;
    }
  }
  if (!named) {
    out.Append(ValueKeyWords(result));
  }
}

void AppendDiag(TextBuffer& out, const FileResult& result) {
  if (result.check.recordCount == 0) {
    out.Append("no diagnostic record");
    return;
  }
  out.Format("SQL state %s, native code %ld: %s", result.check.firstRecord.sqlState,
             static_cast<long>(result.check.firstRecord.sqlCode), result.check.firstRecord.msg);
}

void AppendSource(TextBuffer& out, const FileResult& result) {
  if (!result.check.databaseKnown) {
    return;
  }
  if (result.check.databaseHidden) {
    out.Append("data source not shown: ");
  } else if (result.check.database[0] == '\0') {
    out.Append("no data source: ");
  } else {
    out.Format("data source %s: ", result.check.database);
  }
}

bool IsUtf16(TextStart start) {
  return start == TextStart::kUtf16LittleEndian || start == TextStart::kUtf16BigEndian;
}

bool DriverStep(CheckStep step) { return step == CheckStep::kConnect || step == CheckStep::kCount; }

void DescribeReported(TextBuffer& out, const FileResult& result, const MonitorOptions& options) {
  switch (result.check.step) {
    case CheckStep::kConfigFile:
      out.Format("configuration file %s cannot be opened: ", result.path);
      AppendOpenReason(out, result.check.configFile, result.check.configFileError);
      return;
    case CheckStep::kKeyFile:
      out.Format("key file %s cannot be used: ", options.keyFilePath);
      AppendKeyFileReason(out, result.check.keyFile, result.check.keyFileDetail);
      return;
    case CheckStep::kLookup: {
      // How the file begins is told before the record rules: a UTF-16
      // file's bytes are no record an editor shows.
      const TextStart start = result.check.configStart;
      if (IsUtf16(start)) {
        out.Format(
            "configuration file %s is %s, which the lookup reads as single bytes: its "
            "records are not the ones an editor shows",
            result.path, TextStartWords(start));
        return;
      }
      if (start == TextStart::kUtf8Mark) {
        out.Format("configuration file %s begins with %s, read as part of its first line: ",
                   result.path, TextStartWords(start));
      }
      char text[kLookupStopTextBytes];
      DescribeLookupStop(result.check.lookupStop, text, sizeof text);
      out.Append(text[0] != '\0' ? text : "the lookup failed");
      return;
    }
    case CheckStep::kConnect:
      switch (result.check.connectStep) {
        case ConnectStep::kValueTooLong:
          out.Format("%s is longer than %zu characters", ConnectValueKey(result.check.tooLong),
                     kConnectFieldBytes - 1);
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
      switch (result.check.countStep) {
        case CountStep::kStatementHandle:
          out.Append("count failed: no statement handle");
          return;
        case CountStep::kFetchReturn:
          out.Format("count returned no row (fetch return code %d)", result.check.countResult);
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
  out.Format("%ld client%s in %.3f s", static_cast<long>(result.check.clients),
             result.check.clients == 1 ? "" : "s", result.totalSeconds);
  char alert[96];
  if (DescribeAlert(options.clientsCritical, options.clientsWarning, RangeUnit::kCount,
                    static_cast<double>(result.check.clients), alert, sizeof alert)) {
    out.Format(", %s", alert);
  }
  if (DescribeAlert(options.timeCritical, options.timeWarning, RangeUnit::kSeconds,
                    result.totalSeconds, alert, sizeof alert)) {
    out.Format(", %s", alert);
  }
}

// ---- hints -----------------------------------------------------------------

// The driver library and the loader's words of unixODBC's "Can't open lib
// 'LIBRARY' : WORDS", as the driver manager's record gives them.
bool DriverLibraryOf(const char* message, char* library, std::size_t librarySize,
                     const char** words) {
  const char* start = std::strstr(message, "Can't open lib '");
  if (start == nullptr) {
    return false;
  }
  start += std::strlen("Can't open lib '");
  const char* end = std::strstr(start, "' : ");
  if (end == nullptr) {
    return false;
  }
  const std::size_t length = static_cast<std::size_t>(end - start);
  if (length + 1 > librarySize) {
    return false;
  }
  std::memcpy(library, start, length);
  library[length] = '\0';
  *words = end + 4;
  return true;
}

// The likely fix of a failure, for its reason (FailureReason), in words
// that name no secret, ending with the diagnosis that finds the rest; the
// hint is empty for a check that connected and counted, and for arguments
// that kept every check from starting.
void DescribeHint(TextBuffer& out, const FileResult& result, const MonitorOptions& options) {
  const char* reason = FailureReason(result);
  if (reason == nullptr || std::strcmp(reason, "arguments") == 0) {
    return;
  }
  const CheckSummary& check = result.check;
  // A file that is UTF-16 or begins with a byte-order mark is read other
  // than it shows, whatever failed after it.
  const bool readFile = result.end == FileEnd::kReported && check.step >= CheckStep::kLookup;
  if (readFile && IsUtf16(check.configStart)) {
    out.Format(
        "the configuration file is %s, which the lookup reads as single bytes: write it "
        "as ASCII %s; ",
        TextStartWords(check.configStart), AsciiRewriteAdvice());
  } else if (readFile && check.configStart == TextStart::kUtf8Mark) {
    out.Format(
        "the configuration file begins with %s, which the lookup reads as part of its "
        "first line: save it without the mark; ",
        TextStartWords(check.configStart));
  }
  const bool refusedRead = check.keyFile == ValueKeyResult::kUnreadable &&
                           IsAccessDenied(check.keyFileDetail.systemError);
  GroupNotHeld missing;
  if (std::strcmp(reason, "config_encoding") == 0) {
    out.Append("then check its records");
  } else if (std::strcmp(reason, "config_file") == 0) {
    out.Append(IsAccessDenied(check.configFileError)
                   ? "give this account read access to the file (its group, or its mode)"
               : check.configFileError != 0 ? "check the path given with -f"
                                            : "-f must name a regular file");
  } else if (std::strcmp(reason, "key_file") == 0) {
    if (refusedRead && FindGroupNotHeld(options.keyFilePath, missing)) {
      out.Format(
          "the group database lists %s in the key file's group %s, but this process "
          "does not hold it: restart the monitoring engine (or log in anew), which was "
          "started before the account joined the group",
          missing.account, missing.group);
    } else if (refusedRead) {
      out.Append(KeyFileReadAdvice());
    } else if (check.keyFileDetail.refused != 0) {
      out.Append(KeyFileModeAdvice());
    } else {
      out.Append("-k must name the key file the configuration file was written with");
    }
  } else if (std::strcmp(reason, "shared_record") == 0) {
    out.Append(
        "give the record of PASS a section (or a client number) of its own, then "
        "write DATABASE and LOGIN anew with valkoris-encrypt");
  } else if (std::strcmp(reason, "not_text") == 0 || std::strcmp(reason, "lookup_failed") == 0) {
    out.Append(
        "check that -k names the key the file was written with, and the file's records "
        "of DATABASE, LOGIN and PASS");
  } else if (std::strcmp(reason, "value_too_long") == 0) {
    out.Format("write %s anew with valkoris-encrypt, at most %zu characters",
               ConnectValueKey(check.tooLong), kConnectFieldBytes - 1);
  } else if (std::strcmp(reason, "data_source_not_found") == 0) {
    static OdbcFiles files;
    FindOdbcFiles(files);
    out.Format(
        "the driver manager has no data source %s for this account; its user data "
        "sources (%s): %s; its system data sources (%s): %s; define it there or correct "
        "DATABASE",
        check.database, files.userDataSources,
        check.userDataSources[0] != '\0' ? check.userDataSources : "none", files.systemDataSources,
        check.systemDataSources[0] != '\0' ? check.systemDataSources : "none");
  } else if (std::strcmp(reason, "driver_not_loaded") == 0) {
    char library[512];
    const char* words = nullptr;
    if (check.recordCount > 0 &&
        DriverLibraryOf(check.firstRecord.msg, library, sizeof library, &words)) {
      out.Format(
          "the driver library %s does not load (%s): install the driver's package, or "
          "correct the Driver line of the data source's driver in odbcinst.ini",
          library, words);
    } else {
      out.Append(
          "the data source's driver does not load: install it for this program's "
          "bitness, or correct the driver the data source names");
    }
  } else if (std::strcmp(reason, "login_failed") == 0) {
    if (check.login[0] != '\0') {
      out.Format(
          "the server refused the login of the user %s: check LOGIN and PASS of the "
          "file (valkoris-encrypt writes them) and that user on the server",
          check.login);
    } else {
      out.Append(
          "the server refused the login: check LOGIN and PASS of the file "
          "(valkoris-encrypt writes them) and that user on the server");
    }
  } else if (std::strcmp(reason, "connect_failed") == 0 ||
             std::strcmp(reason, "odbc_handle") == 0) {
    out.Append(
        "check that the database server is running and reachable from here, and the "
        "server, port and database of the data source");
  } else if (std::strcmp(reason, "count_failed") == 0) {
    out.Append(
        "connected, but the count failed: check that RODERADI.KRS112MND exists in the "
        "data source's database and that the user may read it");
  } else if (std::strcmp(reason, "timeout") == 0 && result.end == FileEnd::kTimedOut) {
    char bound[32];
    FormatSeconds(options.timeoutSeconds, bound, sizeof bound);
    out.Format(
        "%s did not end within %s s: check that the server answers from here, or raise "
        "-t",
        CheckStepName(check.step), bound);
  } else if (std::strcmp(reason, "timeout") == 0) {
    out.Format(
        "the driver gave up at its own timeout during %s (what remained of -t): check "
        "that the server answers from here, or raise -t",
        CheckStepName(check.step));
  } else if (std::strcmp(reason, "crashed") == 0 || std::strcmp(reason, "no_report") == 0) {
    out.Append(
        "the check's process ended during the driver's work: check the driver's version "
        "and its logs");
  } else if (std::strcmp(reason, "not_started") == 0) {
    out.Append(
        "the system had no process or descriptor to spare: raise ulimit -u or -n, or "
        "lower -j");
  }
  out.Append("; then valkoris-diagnose ");
  out.Append(result.path);
  out.Append(" (run as this same account) for the rest");
}

// The hint as one line of plug-in text, or nothing.
void AppendHintAsPluginText(TextBuffer& out, const FileResult& result,
                            const MonitorOptions& options) {
  TextBuffer raw;
  DescribeHint(raw, result, options);
  AppendPluginText(out, raw.data());
  if (raw.failed()) {
    out.MarkFailed();
  }
}

// ---- plug-in ---------------------------------------------------------------

// "hint: ..." (with several files "hint, FILE: ..."), a line of the long
// output for a failed file.
void AppendHintLine(TextBuffer& out, const FileResult& result, const MonitorOptions& options,
                    std::size_t count) {
  TextBuffer hint;
  AppendHintAsPluginText(hint, result, options);
  if (hint.size() == 0) {
    return;
  }
  out.Append("hint");
  if (count > 1) {
    out.Append(", ");
    AppendPluginName(out, result.path);
  }
  out.Format(": %s\n", hint.data());
  if (hint.failed()) {
    out.MarkFailed();
  }
}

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
  if (Counted(result)) {
    out.Format("%ld", static_cast<long>(result.check.clients));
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

// The steps a check goes through, kDone aside.
constexpr int kStepCount = static_cast<int>(CheckStep::kDone);

// With several files, each verbose line names its file first.
void AppendVerbosePrefix(TextBuffer& out, const FileResult& result, std::size_t count) {
  if (count > 1) {
    AppendPluginName(out, result.path);
    out.Append(": ");
  }
}

// ---- Prometheus ------------------------------------------------------------

// The data source name as a label or a JSON value only when it is known,
// may be shown, and is text: a wrong key decrypts it to other bytes, which
// would start a new series at every change of key.
bool ShowsSource(const FileResult& result) {
  return result.check.databaseKnown && !result.check.databaseHidden &&
         IsShowableText(result.check.database, std::strlen(result.check.database));
}

struct ExtraLabel {
  const char* name;
  const char* value;
};

// {file="...",label="..."}, then the extra labels: every series of a file
// has the same labels whatever its check found, so that a dashboard's
// series stays one.
void AppendLabels(TextBuffer& out, const FileResult& result, const ExtraLabel* extra = nullptr,
                  std::size_t extraCount = 0) {
  out.Append("{file=\"");
  AppendPrometheusLabelValue(out, result.path);
  out.Append("\",label=\"");
  AppendPrometheusLabelValue(out, result.label);
  out.AppendChar('"');
  for (std::size_t i = 0; i < extraCount; ++i) {
    out.Format(",%s=\"", extra[i].name);
    AppendPrometheusLabelValue(out, extra[i].value);
    out.AppendChar('"');
  }
  out.AppendChar('}');
}

void AppendFamily(TextBuffer& out, const char* name, const char* help) {
  out.Format("# HELP %s %s\n# TYPE %s gauge\n", name, help, name);
}

// ---- Checkmk ---------------------------------------------------------------

// Checkmk reads a metric's warn and crit as upper bounds: a range that is
// one ("N", "~:N") is written as its number, any other is left out (empty).
void AppendUpperBound(TextBuffer& out, const ThresholdRange& range) {
  if (!range.set || range.inside || range.highOpen || !(range.plain || range.lowOpen)) {
    return;
  }
  char text[64];
  FormatRange(range, text, sizeof text);
  out.Append(range.plain ? text : text + 2);  // "~:N" without its "~:"
}

// "name=value[;warn[;crit]]", after "|" unless it is the first metric.
void AppendCheckmkMetric(TextBuffer& out, bool& first, const char* name, const char* value,
                         const ThresholdRange* warningRange, const ThresholdRange* criticalRange) {
  out.Format("%s%s=%s", first ? "" : "|", name, value);
  first = false;
  if (warningRange == nullptr) {
    return;
  }
  TextBuffer critical;
  AppendUpperBound(critical, *criticalRange);
  TextBuffer warning;
  AppendUpperBound(warning, *warningRange);
  if (critical.size() > 0) {
    out.Format(";%s;%s", warning.data(), critical.data());
  } else if (warning.size() > 0) {
    out.Format(";%s", warning.data());
  }
}

}  // namespace

void DescribeResult(TextBuffer& out, const FileResult& result, const MonitorOptions& options) {
  char bound[32];
  FormatSeconds(options.timeoutSeconds, bound, sizeof bound);
  switch (result.end) {
    case FileEnd::kNotStarted:
      // The arguments' reason is told as it is: no check was meant to start.
      if (result.notStartedReason != nullptr) {
        out.Append(result.notStartedReason);
      } else {
        out.Format("the check could not be started: %s", std::strerror(result.error));
      }
      return;
    case FileEnd::kTimedOut:
      AppendSource(out, result);
      out.Format("%s did not answer within %s s", CheckStepName(result.check.step), bound);
      return;
    case FileEnd::kCrashed: {
      AppendSource(out, result);
      char crash[96];
      DescribeChildCrash(result.signal, crash, sizeof crash);
      out.Format("the %s crashed (%s) during %s",
                 DriverStep(result.check.step) ? "driver" : "check", crash,
                 CheckStepName(result.check.step));
      return;
    }
    case FileEnd::kNoReport:
      AppendSource(out, result);
      out.Format("the check ended without a result (exit status %d) during %s", result.exitStatus,
                 CheckStepName(result.check.step));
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
    AppendHintLine(out, results[0], options, 1);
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
    AppendPluginName(out, results[i].path);
    out.Append(": ");
    AppendDescriptionAsPluginText(out, results[i], options);
    out.AppendChar('\n');
  }
  for (std::size_t i = 0; i < count; ++i) {
    AppendHintLine(out, results[i], options, count);
  }
}

void FormatHintLine(TextBuffer& out, const FileResult& result, const MonitorOptions& options) {
  AppendHintLine(out, result, options, 1);
}

void FormatVerbose(TextBuffer& out, const FileResult* results, std::size_t count,
                   const MonitorOptions& options, const char* odbcEnvironment) {
  for (std::size_t i = 0; i < count && options.verbosity >= 1; ++i) {
    const FileResult& result = results[i];
    const int records = result.check.recordCount > 0 ? 1 + result.moreDiagCount : 0;
    for (int r = 0; r < records; ++r) {
      const DiagRecord& record = r == 0 ? result.check.firstRecord : result.moreDiag[r - 1];
      TextBuffer line;
      line.Format("SQL state %s, native code %ld: %s", record.sqlState,
                  static_cast<long>(record.sqlCode), record.msg);
      line.TrimTrailingSpace();
      AppendVerbosePrefix(out, result, count);
      out.Format("%s record %d of %d: ", CheckStepName(result.check.step), r + 1, records);
      AppendPluginText(out, line.data());
      out.AppendChar('\n');
    }
  }
  for (std::size_t i = 0; i < count && options.verbosity >= 2; ++i) {
    const FileResult& result = results[i];
    if (result.end == FileEnd::kNotStarted) {
      continue;
    }
    AppendVerbosePrefix(out, result, count);
    out.Append("steps:");
    const char* separator = " ";
    for (int step = 0; step < kStepCount; ++step) {
      const double began = result.check.stepStartedAt[step];
      if (began < 0) {
        break;
      }
      const bool last = step + 1 == kStepCount || result.check.stepStartedAt[step + 1] < 0;
      const double ended = last ? result.totalSeconds : result.check.stepStartedAt[step + 1];
      out.Format("%s%s %.6f s", separator, CheckStepName(static_cast<CheckStep>(step)),
                 ended > began ? ended - began : 0.0);
      separator = ", ";
    }
    out.Format("; %.6f s in all\n", result.totalSeconds);
  }
  if (options.verbosity >= 3 && odbcEnvironment != nullptr) {
    out.Append(odbcEnvironment);
  }
}

void FormatJson(TextBuffer& out, const FileResult* results, std::size_t count,
                const MonitorOptions& options) {
  for (std::size_t i = 0; i < count; ++i) {
    const FileResult& result = results[i];
    const bool reported = result.end == FileEnd::kReported;
    out.Append("{\"file\":");
    AppendJsonString(out, result.path);
    out.Append(",\"label\":");
    AppendJsonString(out, result.label);
    out.Format(",\"state\":\"%s\",\"status\":", MonitorStateWord(result.state));
    if (reported && result.check.statusKnown) {
      out.Format("%d", result.check.status);
    } else {
      out.Append("null");
    }
    out.Append(",\"step\":");
    AppendJsonString(out, CheckStepName(result.check.step));
    out.Append(",\"reason\":");
    const char* reason = FailureReason(result);
    if (reason != nullptr) {
      AppendJsonString(out, reason);
    } else {
      out.Append("null");
    }
    out.Append(",\"data_source\":");
    if (ShowsSource(result)) {
      AppendJsonString(out, result.check.database);
    } else {
      out.Append("null");
    }
    out.Format(",\"data_source_hidden\":%s,\"clients\":",
               result.check.databaseHidden ? "true" : "false");
    if (Counted(result)) {
      out.Format("%ld", static_cast<long>(result.check.clients));
    } else {
      out.Append("null");
    }
    if (reported && result.check.recordCount > 0) {
      out.Append(",\"sql_state\":");
      AppendJsonString(out, result.check.firstRecord.sqlState);
      out.Format(",\"native_code\":%ld,\"message\":",
                 static_cast<long>(result.check.firstRecord.sqlCode));
      AppendJsonString(out, result.check.firstRecord.msg);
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
    // As it is: JSON keeps a "|" of a command that the plug-in line cannot.
    TextBuffer hint;
    DescribeHint(hint, result, options);
    out.Append(",\"hint\":");
    if (hint.size() > 0) {
      AppendJsonString(out, hint.data());
    } else {
      out.Append("null");
    }
    if (hint.failed()) {
      out.MarkFailed();
    }
    out.Format(",\"timestamp\":%.3f}\n", result.finishedAt);
  }
}

void FormatPrometheus(TextBuffer& out, const FileResult* results, std::size_t count,
                      const MonitorOptions& options) {
  AppendFamily(out, "valkoris_build_info", "The version of check_valkoris, always 1.");
  out.Append("valkoris_build_info{version=\"");
  AppendPrometheusLabelValue(out, options.version != nullptr ? options.version : "");
  out.Append("\"} 1\n");
  AppendFamily(out, "valkoris_check_info",
               "The data source of each file, always 1; data_source is empty when it is not "
               "known, may not be shown or is not text.");
  for (std::size_t i = 0; i < count; ++i) {
    const ExtraLabel source = {"data_source",
                               ShowsSource(results[i]) ? results[i].check.database : ""};
    out.Append("valkoris_check_info");
    AppendLabels(out, results[i], &source, 1);
    out.Append(" 1\n");
  }
  AppendFamily(out, "valkoris_check_success",
               "1 when the check connected and counted the clients (the time and client "
               "thresholds aside), 0 otherwise.");
  for (std::size_t i = 0; i < count; ++i) {
    out.Append("valkoris_check_success");
    AppendLabels(out, results[i]);
    out.Format(" %d\n", Counted(results[i]) ? 1 : 0);
  }
  AppendFamily(out, "valkoris_check_state",
               "State of the check: 0 OK, 1 WARNING, 2 CRITICAL, 3 UNKNOWN.");
  for (std::size_t i = 0; i < count; ++i) {
    out.Append("valkoris_check_state");
    AppendLabels(out, results[i]);
    out.Format(" %d\n", static_cast<int>(results[i].state));
  }
  AppendFamily(out, "valkoris_check_failure_info",
               "Why a check did not connect and count: its step and a short reason code "
               "(the words are in the plug-in and JSON texts), one sample of value 1 for each "
               "such file.");
  for (std::size_t i = 0; i < count; ++i) {
    const char* reason = FailureReason(results[i]);
    if (reason != nullptr) {
      const ExtraLabel why[] = {{"step", CheckStepName(results[i].check.step)}, {"reason", reason}};
      out.Append("valkoris_check_failure_info");
      AppendLabels(out, results[i], why, 2);
      out.Append(" 1\n");
    }
  }
  AppendFamily(out, "valkoris_check_duration_seconds",
               "Seconds that the whole check took, from its start to its result.");
  for (std::size_t i = 0; i < count; ++i) {
    if (results[i].end != FileEnd::kNotStarted) {
      out.Append("valkoris_check_duration_seconds");
      AppendLabels(out, results[i]);
      out.Format(" %.6f\n", results[i].totalSeconds);
    }
  }
  AppendFamily(out, "valkoris_check_step_duration_seconds",
               "Seconds that a step of the check took: connect, and query (the count).");
  for (std::size_t i = 0; i < count; ++i) {
    const FileResult& result = results[i];
    const struct {
      const char* step;
      bool measured;
      double seconds;
    } steps[] = {{"connect", result.connectMeasured, result.connectSeconds},
                 {"query", result.queryMeasured, result.querySeconds}};
    for (const auto& step : steps) {
      if (step.measured) {
        out.Append("valkoris_check_step_duration_seconds");
        const ExtraLabel label = {"step", step.step};
        AppendLabels(out, result, &label, 1);
        out.Format(" %.6f\n", step.seconds);
      }
    }
  }
  AppendFamily(out, "valkoris_clients", "Rows of the client table RODERADI.KRS112MND.");
  for (std::size_t i = 0; i < count; ++i) {
    if (Counted(results[i])) {
      out.Append("valkoris_clients");
      AppendLabels(out, results[i]);
      out.Format(" %ld\n", static_cast<long>(results[i].check.clients));
    }
  }
  AppendFamily(out, "valkoris_status",
               "Exit status that valkoris ends with for the same file (none after a timeout "
               "or a crash, or where the check did not connect for a reason valkoris does "
               "not have).");
  for (std::size_t i = 0; i < count; ++i) {
    if (results[i].end == FileEnd::kReported && results[i].check.statusKnown) {
      out.Append("valkoris_status");
      AppendLabels(out, results[i]);
      out.Format(" %d\n", results[i].check.status);
    }
  }
  AppendFamily(out, "valkoris_check_timestamp_seconds",
               "Unix time at which the result of the check was known.");
  for (std::size_t i = 0; i < count; ++i) {
    out.Append("valkoris_check_timestamp_seconds");
    AppendLabels(out, results[i]);
    out.Format(" %.3f\n", results[i].finishedAt);
  }
}

void FormatCheckmk(TextBuffer& out, const FileResult* results, std::size_t count,
                   const MonitorOptions& options) {
  for (std::size_t i = 0; i < count; ++i) {
    const FileResult& result = results[i];
    out.Format("%d \"VALKORIS %s\" ", static_cast<int>(result.state), result.label);
    bool first = true;
    char value[32];
    if (result.end != FileEnd::kNotStarted) {
      std::snprintf(value, sizeof value, "%.6f", result.totalSeconds);
      AppendCheckmkMetric(out, first, "time", value, &options.timeWarning, &options.timeCritical);
    }
    if (result.connectMeasured) {
      std::snprintf(value, sizeof value, "%.6f", result.connectSeconds);
      AppendCheckmkMetric(out, first, "connect_time", value, nullptr, nullptr);
    }
    if (result.queryMeasured) {
      std::snprintf(value, sizeof value, "%.6f", result.querySeconds);
      AppendCheckmkMetric(out, first, "query_time", value, nullptr, nullptr);
    }
    if (Counted(result)) {
      std::snprintf(value, sizeof value, "%ld", static_cast<long>(result.check.clients));
      AppendCheckmkMetric(out, first, "clients", value, &options.clientsWarning,
                          &options.clientsCritical);
    }
    out.Append(first ? "- " : " ");
    AppendDescriptionAsPluginText(out, result, options);
    // Checkmk reads "\n" in the text as the start of its long output.
    TextBuffer hint;
    AppendHintAsPluginText(hint, result, options);
    if (hint.size() > 0) {
      out.Format("\\nhint: %s", hint.data());
    }
    if (hint.failed()) {
      out.MarkFailed();
    }
    out.AppendChar('\n');
  }
}

void FormatUnknownWithoutFile(TextBuffer& out, const MonitorOptions& options, const char* text) {
  TextBuffer line;
  AppendPluginText(line, text);
  if (options.format == OutputFormat::kCheckmk) {
    out.Format("%d \"VALKORIS\" - %s\n", static_cast<int>(MonitorState::kUnknown), line.data());
  } else {
    out.Append("{\"state\":\"UNKNOWN\",\"status\":null,\"text\":");
    AppendJsonString(out, line.data());
    out.Append("}\n");
  }
  if (line.failed()) {
    out.MarkFailed();
  }
}

}  // namespace valkoris
