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

// Where the value key is read from; fixed when the program is built.
extern const char* const ValueKeyFilePath;

// The whole check: command line, configuration, database. Returns the exit
// status of the process.
int CheckRun(int argc, char** argv);

// The second half of the run, on the values in CheckValues.
int RunDatabaseStage();

}  // namespace valkoris

#endif
