#ifndef VALKORIS_MONITOR_OPTIONS_H
#define VALKORIS_MONITOR_OPTIONS_H

#include <cstddef>

#include "common/seconds.h"

namespace valkoris {

enum class OutputFormat { kPlugin, kJson, kPrometheus };

// The most checks at once.
constexpr int kMaxJobs = 256;
constexpr int kDefaultJobs = 8;
constexpr double kDefaultTimeoutSeconds = 10;

struct MonitorOptions {
  // The configuration files in the order given; the texts are the
  // program's arguments themselves.
  const char** files;
  std::size_t fileCount;
  const char* keyFilePath;
  double timeoutSeconds;
  bool hasWarning;
  double warningSeconds;
  bool hasCritical;
  double criticalSeconds;
  long minClients;
  OutputFormat format;
  const char* outputPath;  // null: standard output
  int jobs;
};

enum class ParseResult {
  kRun,      // options are complete: run the checks
  kHelp,     // -h, --help
  kVersion,  // -V, --version
  kBad,      // the message says what is wrong
};

// Reads the arguments into options (files points into an array of argc
// entries that the caller provides in fileSlots). On kBad, message holds
// one line of English without a line feed; arguments quoted in it may hold
// any byte, so it is printed through the plug-in text escape.
ParseResult ParseMonitorOptions(int argc, char** argv, const char* defaultKeyFile,
                                const char** fileSlots, MonitorOptions& options, char* message,
                                std::size_t messageSize);

}  // namespace valkoris

#endif
