#include "check/check_run.h"

#include <cstdio>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "check/banner.h"
#include "check/exit_status.h"
#include "common/bounded_copy.h"
#include "common/secure_wipe.h"
#include "config/ini_lookup.h"
#include "config/value_key.h"

namespace valkoris {

CheckValueFields CheckValues;

namespace {

constexpr const char kDebugSwitch[] = "/D";

// A directory opens on some systems but can never be read as a file.
bool ConfigFileOpens(const char* path) {
  const int fd = open(path, O_RDONLY | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) {
    return false;
  }
  struct stat info;
  const bool readable = fstat(fd, &info) == 0 && !S_ISDIR(info.st_mode);
  close(fd);
  return readable;
}

bool KeyFileLoaded() {
  const char* problem = nullptr;
  switch (LoadValueKey(ValueKeyFilePath)) {
    case ValueKeyResult::kLoaded:
      return true;
    case ValueKeyResult::kUnreadable:
      problem = "nicht lesbar";
      break;
    case ValueKeyResult::kEmpty:
      problem = "leer";
      break;
    case ValueKeyResult::kZeroByte:
      problem = "enthaelt ein Nullbyte";
      break;
    case ValueKeyResult::kTooLong:
      problem = "zu lang";
      break;
  }
  std::printf("ERROR: Schluesseldatei %s: %s\n", problem, ValueKeyFilePath);
  return false;
}

// Looks up one key and copies its value into field. A decrypted value is
// never longer than its record field, which is no longer than field.
void TakeValue(const char* key, const char* path, char* field) {
  static_assert(kCheckValueBytes >= kFieldBytes, "a looked-up value always fits");
  CopyBounded(field, kCheckValueBytes, ReadIniValue("", key, 0, path));
}

}  // namespace

int CheckRun(int argc, char** argv) {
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
  if (!KeyFileLoaded()) {
    return kExitConfigNotOpenable;
  }
  TakeValue("DATABASE", path, CheckValues.database);
  TakeValue("LOGIN", path, CheckValues.login);
  TakeValue("PASS", path, CheckValues.pass);
  // The last lookup left the plain password in the current record.
  WipeCurrentRecord();
  WipeValueKey();

  return RunDatabaseStage();
}

}  // namespace valkoris
