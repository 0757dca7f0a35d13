#ifndef VALKORIS_CONFIG_VALUE_KEY_H
#define VALKORIS_CONFIG_VALUE_KEY_H

#include <cstddef>

namespace valkoris {

// The key of the stored configuration values. It is a setting of the
// installation, read at run time from the key file: the file's bytes up to
// its first line feed, a carriage return directly before it dropped.
constexpr std::size_t kValueKeyMaxBytes = 1024;

struct ValueKeySetting {
  unsigned char bytes[kValueKeyMaxBytes];
  int length;
};

extern ValueKeySetting ValueKey;

enum class ValueKeyResult {
  kLoaded,
  kUnreadable,  // missing, no permission, not a regular file, read error
  kEmpty,
  kZeroByte,
  kTooLong,  // no line feed within kValueKeyMaxBytes
};

// Reads the key file into ValueKey. On any result but kLoaded, ValueKey is
// left empty and wiped.
ValueKeyResult LoadValueKey(const char* path);

// Overwrites the key so that nothing of it stays in memory.
void WipeValueKey();

}  // namespace valkoris

#endif
