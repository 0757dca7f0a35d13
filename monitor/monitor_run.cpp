#include "monitor/monitor_run.h"

#include <climits>
#include <cstdio>
#include <cstdlib>

#include "check/exit_status.h"
#include "common/bounded_copy.h"
#include "common/child_runner.h"
#include "common/monotonic_clock.h"
#include "common/text_buffer.h"
#include "common/text_escape.h"
#include "config/regular_file.h"
#include "config/value_key.h"
#include "db/odbc_files.h"
#include "monitor/file_result.h"
#include "monitor/formats.h"
#include "monitor/options.h"
#include "monitor/output_file.h"
#include "monitor/runner.h"

namespace valkoris {

namespace {

constexpr int kExitUnknown = static_cast<int>(MonitorState::kUnknown);

// How much of the output is held before it is written on.
constexpr std::size_t kOutputChunk = 64 * 1024;

// One line "VALKORIS UNKNOWN - <message>" on the stream; the message may
// quote arguments, which are escaped like every other text of the line.
int Unknown(std::FILE* stream, const char* message) {
  TextBuffer line;
  line.Append("VALKORIS UNKNOWN - ");
  AppendPluginText(line, message);
  line.AppendChar('\n');
  std::fwrite(line.data(), 1, line.size(), stream);
  std::fflush(stream);
  return kExitUnknown;
}

int PrintText(const char* text) {
  return std::fputs(text, stdout) < 0 || std::fflush(stdout) != 0 ? kExitUnknown : 0;
}

void PrintHelp(const char* version, const char* defaultKeyFile) {
  char text[4096];
  std::snprintf(
      text, sizeof text,
      "check_valkoris %s\n"
      "Tells a monitoring system whether the MERIDOLAN database of each configuration file can\n"
      "be reached: it connects with the data source, user and password stored encrypted in the\n"
      "file and counts the rows of RODERADI.KRS112MND, as valkoris does, within a time bound.\n"
      "\n"
      "Usage: check_valkoris -f FILE [-f FILE ...] [options]\n"
      "\n"
      "Options:\n"
      " -f, --file FILE          a MERIDOLAN.INI to check; repeat it for several files;\n"
      "                          LABEL=FILE names it in the outputs (else: from the path)\n"
      " -k, --key-file FILE      the key file (default %s)\n"
      " -t, --timeout SECONDS    bound on each file's whole check (default 10); then CRITICAL\n"
      " -w, --warning SECONDS    WARNING when a check takes longer, or outside a RANGE\n"
      " -c, --critical SECONDS   CRITICAL when a check takes longer, or outside a RANGE\n"
      "     --clients-warning RANGE   WARNING when the client count is outside RANGE\n"
      "     --clients-critical RANGE  CRITICAL when the client count is outside RANGE\n"
      "     --min-clients N      CRITICAL when the client table holds fewer rows (default 0);\n"
      "                          the same as --clients-critical N:\n"
      "     --format FORMAT      plugin (default), json, prometheus or checkmk\n"
      " -o, --output FILE        write the output to FILE instead, replacing it in one step\n"
      " -j, --jobs N             how many files are checked at once (default 8)\n"
      " -v, --verbose            after the plug-in output: every diagnostic record (-v), each\n"
      "                          step with its time (-vv), the ODBC environment (-vvv)\n"
      " -h, --help               print this help\n"
      " -V, --version            print the version\n"
      "\n"
      "A RANGE alerts when the value lies outside it: N is 0 to N, N: is N or more, ~:N is\n"
      "up to N, N:M is N to M; with @ in front it alerts inside it instead.\n"
      "\n"
      "Exit status: 0 OK, 1 WARNING, 2 CRITICAL, 3 UNKNOWN; with several files the worst\n"
      "(CRITICAL above WARNING above UNKNOWN above OK). See check_valkoris(1).\n",
      version, defaultKeyFile);
  std::fputs(text, stdout);
}

// The results of files whose checks cannot run because the key file cannot
// be used: each one as its own check would have ended, the configuration
// file first, as valkoris opens it first.
void FillUncheckedResults(FileResult* results, std::size_t count, ValueKeyResult keyResult,
                          const ValueKeyDetail& keyDetail, MonotonicTime started) {
  for (std::size_t i = 0; i < count; ++i) {
    FileResult& result = results[i];
    result.end = FileEnd::kReported;
    ClearCheckSummary(result.check);
    result.check.finished = true;
    result.check.status = kExitConfigNotOpenable;
    result.check.statusKnown = true;
    result.check.configFile = ProbeRegularFile(result.path, &result.check.configFileError);
    if (result.check.configFile == FileOpenResult::kOpened) {
      result.check.step = CheckStep::kKeyFile;
      result.check.keyFile = keyResult;
      result.check.keyFileDetail = keyDetail;
    } else {
      result.check.step = CheckStep::kConfigFile;
    }
    result.check.stepStartedAt[static_cast<int>(CheckStep::kConfigFile)] = 0;
    if (result.check.step == CheckStep::kKeyFile) {
      result.check.stepStartedAt[static_cast<int>(CheckStep::kKeyFile)] = 0;
    }
    result.totalSeconds = SecondsBetween(started, MonotonicNow());
    result.finishedAt = UnixTimeSeconds();
  }
}

// The environment variables that tell unixODBC which files to read, and
// the files it reads with them, one line each, as the checks' processes
// inherit them.
void DescribeOdbcEnvironment(TextBuffer& out) {
  for (std::size_t i = 0; i < kOdbcEnvironmentNameCount; ++i) {
    const char* name = kOdbcEnvironmentNames[i];
    const char* value = std::getenv(name);
    out.Format("ODBC environment: %s", name);
    if (value == nullptr) {
      out.Append(" is not set\n");
    } else {
      out.AppendChar('=');
      AppendPluginText(out, value);
      out.AppendChar('\n');
    }
  }
  OdbcFiles files;
  FindOdbcFiles(files);
  const struct {
    const char* what;
    const char* path;
  } read[] = {{"user data sources", files.userDataSources},
              {"system data sources", files.systemDataSources},
              {"drivers", files.systemDrivers},
              {"user drivers", files.userDrivers}};
  for (const auto& file : read) {
    out.Format("ODBC %s: ", file.what);
    AppendPluginText(out, file.path);
    out.Append(OdbcPlaceExists(file.path) ? "\n" : " (not there)\n");
  }
}

// Every file's result in the format asked for (the plug-in output with the
// lines of -v). Sets each result's state; returns the worst.
MonitorState FormatResults(TextBuffer& out, FileResult* results, const MonitorOptions& options) {
  MonitorState worst = MonitorState::kOk;
  for (std::size_t i = 0; i < options.fileCount; ++i) {
    results[i].state = EvaluateState(results[i], options);
    worst = WorseState(worst, results[i].state);
  }
  switch (options.format) {
    case OutputFormat::kPlugin:
      FormatPlugin(out, results, options.fileCount, options, worst);
      if (options.verbosity > 0) {
        TextBuffer environment;
        if (options.verbosity >= 3) {
          DescribeOdbcEnvironment(environment);
        }
        FormatVerbose(out, results, options.fileCount, options, environment.data());
      }
      break;
    case OutputFormat::kJson:
      FormatJson(out, results, options.fileCount, options);
      break;
    case OutputFormat::kPrometheus:
      FormatPrometheus(out, results, options.fileCount, options);
      break;
    case OutputFormat::kCheckmk:
      FormatCheckmk(out, results, options.fileCount, options);
      break;
  }
  return worst;
}

// Every file's result in the format asked for, written to standard output
// or the output file. Returns the exit status: the worst state, or UNKNOWN
// when the output could not be written (told on standard error when the
// output goes elsewhere or is lost).
int WriteResults(FileResult* results, const MonitorOptions& options, bool outputClosed) {
  char error[PATH_MAX + 256];
  if (options.outputPath == nullptr && outputClosed) {
    return Unknown(stderr, "standard output not written: it is closed");
  }
  // Written as it is produced, whatever its size.
  if (!OpenOutput(options.outputPath, error, sizeof error)) {
    return Unknown(stderr, error);
  }
  TextBuffer out;
  out.SendTo(WriteOutputPart, nullptr, kOutputChunk);
  const MonitorState worst = FormatResults(out, results, options);
  if (!CloseOutput(out.Flush(), error, sizeof error)) {
    return Unknown(stderr, error);
  }
  return static_cast<int>(worst);
}

// Why the output file may not be written, as a bad argument's message, or
// null: a file that this run reads is never replaced by the output (the
// options refused what may never be replaced at all).
const char* OutputRefusal(const MonitorOptions& options) {
  if (options.outputPath == nullptr) {
    return nullptr;
  }
  const char* refusal = OutputReadFileRefusal(options.outputPath, options.keyFilePath,
                                              options.files, options.fileCount);
  if (refusal == nullptr) {
    return nullptr;
  }
  static char message[5 * kOdbcPathBytes];
  std::snprintf(message, sizeof message, "-o: %s %s", options.outputPath, refusal);
  return message;
}

// The results of the files, each with its path and label; null when there
// is no memory for them.
FileResult* NewResults(const MonitorOptions& options) {
  auto* results =
      static_cast<FileResult*>(AllocateUninherited(options.fileCount, sizeof(FileResult)));
  if (results == nullptr) {
    return nullptr;
  }
  for (std::size_t i = 0; i < options.fileCount; ++i) {
    results[i].path = options.files[i].path;
    CopyBounded(results[i].label, sizeof results[i].label, options.files[i].label);
  }
  return results;
}

// An UNKNOWN that ends the run before any check (a bad argument, a refused
// output file, a key file that cannot be used) on standard output, in the
// caller's format: JSON and Checkmk get each file's result (results, which
// may be null when there was no memory for them) or, when no file could be
// read from the arguments, one object or line without a file; the plug-in
// and Prometheus formats one line "VALKORIS UNKNOWN - <message>", the
// plug-in format with the hint of hintOf after it when it is given.
int TellUnknown(const MonitorOptions& options, FileResult* results, const char* message,
                const FileResult* hintOf = nullptr) {
  const bool structured =
      options.format == OutputFormat::kJson || options.format == OutputFormat::kCheckmk;
  if (!structured || (results == nullptr && options.fileCount > 0)) {
    const int status = Unknown(stdout, message);
    if (options.format == OutputFormat::kPlugin && hintOf != nullptr) {
      TextBuffer hint;
      FormatHintLine(hint, *hintOf, options);
      std::fwrite(hint.data(), 1, hint.size(), stdout);
      std::fflush(stdout);
    }
    return status;
  }
  TextBuffer out;
  if (options.fileCount == 0) {
    FormatUnknownWithoutFile(out, options, message);
  } else {
    FormatResults(out, results, options);
  }
  if (out.failed()) {
    return Unknown(stdout, message);
  }
  std::fwrite(out.data(), 1, out.size(), stdout);
  std::fflush(stdout);
  return kExitUnknown;
}

// Nothing is checked: the arguments are wrong (kBad), cannot be used
// together (kUnusable) or name an output file that may not be written.
// The reason is told in the caller's format; with kUnusable an output file
// also gets every file's result with the reason, so that it never goes on
// showing an earlier success. Returns the results made for it (or null).
FileResult* RefuseRun(const MonitorOptions& options, const char* message, bool toOutputFile,
                      bool outputClosed, int& exitStatus) {
  FileResult* results = NewResults(options);
  for (std::size_t i = 0; results != nullptr && i < options.fileCount; ++i) {
    results[i].end = FileEnd::kNotStarted;
    results[i].notStartedReason = message;
    results[i].finishedAt = UnixTimeSeconds();
  }
  exitStatus = TellUnknown(options, results, message);
  if (toOutputFile && results != nullptr && options.outputPath != nullptr) {
    WriteResults(results, options, outputClosed);
  }
  return results;
}

}  // namespace

int MonitorRun(int argc, char** argv, const char* defaultKeyFile, const char* version,
               bool outputClosed) {
  // Per file records, kept out of the checks' processes: a fleet of
  // thousands of files costs nothing at each check's start.
  const std::size_t slotCount = argc > 0 ? static_cast<std::size_t>(argc) : 1;
  MonitorFile* fileSlots =
      static_cast<MonitorFile*>(AllocateUninherited(slotCount, sizeof(MonitorFile)));
  if (fileSlots == nullptr) {
    return Unknown(stdout, "out of memory");
  }
  MonitorOptions options;
  char message[1024];
  const ParseResult parsed =
      ParseMonitorOptions(argc, argv, defaultKeyFile, fileSlots, options, message, sizeof message);
  options.version = version;
  int exitStatus = kExitUnknown;
  FileResult* results = nullptr;
  switch (parsed) {
    case ParseResult::kBad:
      results = RefuseRun(options, message, false, outputClosed, exitStatus);
      break;
    case ParseResult::kHelp:
      PrintHelp(version, defaultKeyFile);
      exitStatus = PrintText("");
      break;
    case ParseResult::kVersion: {
      char line[128];
      std::snprintf(line, sizeof line, "check_valkoris %s\n", version);
      exitStatus = PrintText(line);
      break;
    }
    case ParseResult::kUnusable: {
      const char* refusal = OutputRefusal(options);
      results = refusal != nullptr ? RefuseRun(options, refusal, false, outputClosed, exitStatus)
                                   : RefuseRun(options, message, true, outputClosed, exitStatus);
      break;
    }
    case ParseResult::kRun: {
      const char* refusal = OutputRefusal(options);
      if (refusal != nullptr) {
        results = RefuseRun(options, refusal, false, outputClosed, exitStatus);
        break;
      }
      results = NewResults(options);
      if (results == nullptr) {
        exitStatus = Unknown(stdout, "out of memory");
        break;
      }
      // The key file is the same for every file: one that cannot be used
      // is told once, like a bad argument, and nothing is checked; an
      // output file still gets every file's result, so that it never goes
      // on showing an earlier success. The key itself is wiped at once;
      // each check reads it again in its own process.
      const MonotonicTime started = MonotonicNow();
      ValueKeySetting key;
      ValueKeyDetail keyDetail = {};
      const ValueKeyResult keyResult = LoadValueKey(options.keyFilePath, key, &keyDetail);
      WipeValueKey(key);
      if (keyResult != ValueKeyResult::kLoaded) {
        FillUncheckedResults(results, options.fileCount, keyResult, keyDetail, started);
        FileResult probe = {};
        probe.end = FileEnd::kReported;
        probe.check.step = CheckStep::kKeyFile;
        probe.check.keyFile = keyResult;
        probe.check.keyFileDetail = keyDetail;
        probe.path = results[0].path;
        TextBuffer text;
        DescribeResult(text, probe, options);
        exitStatus = TellUnknown(options, results, text.data(), &probe);
        if (options.outputPath != nullptr) {
          WriteResults(results, options, outputClosed);
        }
        break;
      }
      const RunSettings settings = {options.keyFilePath, options.timeoutSeconds, options.jobs,
                                    options.verbosity >= 1 ? kMaxDiagRecords : 1};
      RunFileChecks(settings, results, options.fileCount);
      exitStatus = WriteResults(results, options, outputClosed);
      break;
    }
  }
  if (results != nullptr) {
    FreeMoreDiag(results, options.fileCount);
  }
  FreeUninherited(results, options.fileCount, sizeof(FileResult));
  FreeUninherited(fileSlots, slotCount, sizeof(MonitorFile));
  return exitStatus;
}

}  // namespace valkoris
