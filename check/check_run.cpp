#include "check/check_run.h"

#include <cstdio>
#include <cstring>

#include "check/banner.h"
#include "check/database_stage.h"
#include "check/exit_status.h"
#include "common/bounded_copy.h"
#include "config/ini_lookup.h"
#include "config/regular_file.h"
#include "config/value_key.h"

namespace valkoris {

CheckValueFields CheckValues;

namespace {

constexpr const char kDebugSwitch[] = "/D";

// Only a regular file counts as an openable configuration file: a folder
// opens on some systems but can never be read as one, and a FIFO or a pipe
// would hang the run or serve only the first of its lookups.
bool ConfigFileOpens(const char* path) { return ProbeRegularFile(path) == FileOpenResult::kOpened; }

bool KeyFileLoaded(const char* keyFilePath) {
  const ValueKeyResult result = LoadValueKey(keyFilePath, ValueKey);
  if (result == ValueKeyResult::kLoaded) {
    return true;
  }
  std::printf("ERROR: Schluesseldatei %s: %s\n", ValueKeyProblemWords(result), keyFilePath);
  return false;
}

// Looks up one key and copies its value into field. A decrypted value is
// never longer than its record field, which is no longer than field.
void CopyLookedUpValue(const char* key, const char* path, char* field) {
  static_assert(kCheckValueBytes >= kFieldBytes, "a looked-up value always fits");
  CopyBounded(field, kCheckValueBytes, ReadIniValue("", key, 0, path));
}

}  // namespace

int CheckRun(int argc, char** argv, const char* keyFilePath) {
  if (argc < 2) {
    PrintBanner();
    PrintUsage();
    return kExitUsageOrConnect;
  }
  if (argc >= 3 && std::strcmp(argv[2], kDebugSwitch) == 0) {
    PrintBanner();
  }
  std::memset(&CheckValues, 0, sizeof CheckValues);

  const char* path = argv[1];
  if (!ConfigFileOpens(path)) {
    std::printf("ERROR: MERIDOLAN.INI existiert nicht");
    return kExitConfigNotOpenable;
  }
  if (!KeyFileLoaded(keyFilePath)) {
    return kExitConfigNotOpenable;
  }
  CopyLookedUpValue("DATABASE", path, CheckValues.database);
  CopyLookedUpValue("LOGIN", path, CheckValues.login);
  CopyLookedUpValue("PASS", path, CheckValues.pass);
  // The last lookup left the plain password in the current record.
  WipeCurrentRecord();
  WipeValueKey(ValueKey);

  return RunDatabaseStage(CheckValues);
}

}  // namespace valkoris
