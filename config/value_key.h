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

// The key of the valkoris run, which its lookups read (ReadIniValue).
extern ValueKeySetting ValueKey;

enum class ValueKeyResult {
  kLoaded,
  kUnreadable,  // missing, no permission, not a regular file, read error
  kEmpty,
  kZeroByte,
  kTooLong,           // no line feed within kValueKeyMaxBytes
  kWritableByOthers,  // the file's mode lets others write it
  kReadableByOthers,  // ... read it
  kWritableByGroup,   // ... lets its group write it
};

// Reads the key file at path into key. A file whose mode lets others read
// or write it, or its group write it, is refused as an unprotected private
// key is: its contents are not read. On any result but kLoaded, key is left
// empty and wiped.
ValueKeyResult LoadValueKey(const char* path, ValueKeySetting& key);

// The fixed German words for a result, as the valkoris key-file line has
// them ("ERROR: Schluesseldatei <words>: <path>").
const char* ValueKeyProblemWords(ValueKeyResult result);

// Overwrites the key so that nothing of it stays in memory.
void WipeValueKey(ValueKeySetting& key);

}  // namespace valkoris

#endif
