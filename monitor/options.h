#ifndef VALKORIS_MONITOR_OPTIONS_H
#define VALKORIS_MONITOR_OPTIONS_H

#include <cstddef>

#include "common/seconds.h"
#include "monitor/threshold_range.h"

namespace valkoris {

enum class OutputFormat { kPlugin, kJson, kPrometheus, kCheckmk };

// The most checks at once.
constexpr int kMaxJobs = 256;
constexpr int kDefaultJobs = 8;
constexpr double kDefaultTimeoutSeconds = 10;
constexpr int kMaxVerbosity = 3;
// A file's label: letters, digits, "_", "." and "-", at most 127 of them.
constexpr std::size_t kLabelBytes = 128;

// One -f: the file and the label that names it in the outputs.
struct MonitorFile {
  const char* path;  // points into the program's arguments
  char label[kLabelBytes];
};

struct MonitorOptions {
  // The configuration files in the order given.
  MonitorFile* files;
  std::size_t fileCount;
  const char* keyFilePath;
  double timeoutSeconds;
  // -w and -c: on the check's total time in seconds.
  ThresholdRange timeWarning;
  ThresholdRange timeCritical;
  // --clients-warning and --clients-critical (--min-clients N is the
  // critical range "N:"): on the count.
  ThresholdRange clientsWarning;
  ThresholdRange clientsCritical;
  OutputFormat format;
  const char* outputPath;  // null: standard output
  int jobs;
  // The program's version, for the outputs that name it (set by the
  // caller, not read from the arguments).
  const char* version;
  // -v given once to three times (more count as three): the plug-in output
  // then adds every diagnostic record, each step with its time, and the
  // ODBC environment of the checks.
  int verbosity;
};

enum class ParseResult {
  kRun,      // options are complete: run the checks
  kHelp,     // -h, --help
  kVersion,  // -V, --version
  kBad,      // the message says what is wrong
  // Every argument was read, the files and the output are known, but the
  // options cannot be used together: the message says why. No file is
  // checked; an output file still gets every file's result.
  kUnusable,
};

// Reads the arguments into options; files points into fileSlots, an array
// of argc entries that the caller provides. On kBad, message holds one
// line of English without a line feed (the first error); arguments quoted
// in it may hold any byte, so it is printed through the plug-in text
// escape. Every argument is read on kBad too: options then hold the files
// that could be taken and the format (kPlugin when --format itself was
// wrong), so that the error is told in the format asked for. The work
// grows linearly with the number of arguments.
ParseResult ParseMonitorOptions(int argc, char** argv, const char* defaultKeyFile,
                                MonitorFile* fileSlots, MonitorOptions& options, char* message,
                                std::size_t messageSize);

// The label of a file given without one: the path without a leading "/",
// "./" or "../" parts, with "/" as "_", letters, digits, "_", "." and "-"
// as they are, and every other byte as "-" and its two hexadecimal digits
// (a blank is "-20"); its last 127 characters when it is longer; "file"
// when nothing is left. On Windows "\" is a separator like "/", and a
// drive at the start keeps its letter without the colon ("C:\M\M.INI" is
// C_M_M.INI); on POSIX both are ordinary bytes (common/path_names.h).
void DeriveLabel(const char* path, char* label, std::size_t labelSize);

}  // namespace valkoris

#endif
