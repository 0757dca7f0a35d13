#ifndef VALKORIS_MONITOR_FILE_RESULT_H
#define VALKORIS_MONITOR_FILE_RESULT_H

#include <cstdint>

#include "check/check_stages.h"
#include "monitor/options.h"

namespace valkoris {

// The states of the monitoring plug-in interface; the values are the exit
// statuses.
enum class MonitorState { kOk = 0, kWarning = 1, kCritical = 2, kUnknown = 3 };

// "OK", "WARNING", "CRITICAL", "UNKNOWN".
const char* MonitorStateWord(MonitorState state);

// The worse of two states: CRITICAL above WARNING above UNKNOWN above OK.
MonitorState WorseState(MonitorState a, MonitorState b);

// How the check of one file ended.
enum class FileEnd {
  kReported,    // its process sent the outcome of RunCheckStages
  kTimedOut,    // the bound passed first; the process was killed
  kCrashed,     // the process died of a signal
  kNoReport,    // the process ended without an outcome
  kNotStarted,  // no process could be started, or the arguments kept every check from starting
};

// What is known of one file's check. The password and the key never get
// here: the check's process keeps them.
struct FileResult {
  const char* path;
  char label[kLabelBytes];  // the file's -f LABEL=, or the one derived from the path
  FileEnd end;
  int signal;      // kCrashed
  int exitStatus;  // kNoReport
  int error;       // kNotStarted: errno
  // kNotStarted for every file: the arguments, read in full, cannot be used
  // together; the text says why (error is 0).
  const char* notStartedReason;

  // What the check's process reported: the whole summary for kReported;
  // otherwise what it had reached (its step is the one that was running).
  CheckSummary check;
  // The records after the first, when more were asked for (-v); malloc'ed,
  // freed by the caller (FreeMoreDiag).
  DiagRecord* moreDiag;
  int moreDiagCount;

  // Seconds from a monotonic clock; a step not measured has false.
  double totalSeconds;
  bool connectMeasured;
  double connectSeconds;
  bool queryMeasured;
  double querySeconds;
  double finishedAt;  // Unix time at which the result was known

  MonitorState state;  // set by EvaluateState
};

// Whether the check connected and counted the clients.
bool Counted(const FileResult& result);

// Why a check did not connect and count, as a short code from a fixed list
// (labels and keys of dashboards and scripts; the words are in the text):
// "arguments", "not_started", "config_file", "key_file", "config_encoding"
// (a UTF-16 configuration file), "shared_record",
// "not_text", "lookup_failed", "value_too_long", "odbc_handle",
// "data_source_not_found", "driver_not_loaded", "login_failed",
// "connect_failed", "count_failed", "timeout", "crashed", "no_report".
// Null when it connected and counted.
const char* FailureReason(const FileResult& result);

// Every code FailureReason gives, and how many.
extern const char* const kFailureReasons[];
extern const std::size_t kFailureReasonCount;

// Frees the records after the first of every result.
void FreeMoreDiag(FileResult* results, std::size_t count);

// The state of one file under the thresholds of the options.
MonitorState EvaluateState(const FileResult& result, const MonitorOptions& options);

}  // namespace valkoris

#endif
