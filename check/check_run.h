#ifndef VALKORIS_CHECK_CHECK_RUN_H
#define VALKORIS_CHECK_CHECK_RUN_H

#include <cstddef>

namespace valkoris {

constexpr std::size_t kCheckValueBytes = 200;  // 199 characters and a zero byte

// The values of one run, taken from the configuration file.
struct CheckValueFields {
  char database[kCheckValueBytes];  // ODBC data source name
  char schema[kCheckValueBytes];    // stays empty: the count names its schema itself
  char login[kCheckValueBytes];
  char pass[kCheckValueBytes];
};

extern CheckValueFields CheckValues;

// The whole valkoris check: command line, configuration, database, with
// the value key read from keyFilePath. Prints the run's fixed texts and
// returns the exit status of the process.
int CheckRun(int argc, char** argv, const char* keyFilePath);

}  // namespace valkoris

#endif
