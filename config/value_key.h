#ifndef VALKORIS_CONFIG_VALUE_KEY_H
#define VALKORIS_CONFIG_VALUE_KEY_H

#include <cstddef>

#include "config/regular_file.h"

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
  kWritableByOthers,  // the permission rule refuses it: others may write it
  kReadableByOthers,  // ... others may read it
  kWritableByGroup,   // ... its group may write it
};

// What a load found besides its result.
struct ValueKeyDetail {
  FileOpenResult opened;  // how the key file opened
  // The system's error number of a failed open, status or read (its text:
  // config/system_error.h); 0 otherwise. kUnreadable with opened kOpened
  // is a failed read.
  int systemError;
  // Every refusal of the permission rule (config/key_file_access.h), not
  // only the first, which names the result.
  unsigned refused;
};

// Reads the key file at path into key. A file that the permission rule
// (config/key_file_access.h) refuses is refused as an unprotected private
// key is: its contents are not read. On any result but kLoaded, key is left
// empty and wiped. detail, when given, receives what the load found.
ValueKeyResult LoadValueKey(const char* path, ValueKeySetting& key,
                            ValueKeyDetail* detail = nullptr);

// The fixed German words for a result, as the valkoris key-file line has
// them ("ERROR: Schluesseldatei <words>: <path>").
const char* ValueKeyProblemWords(ValueKeyResult result);

// English words for a result, as the programs other than valkoris name it
// after the key file ("others may read it", ...).
const char* ValueKeyWords(ValueKeyResult result);

// True when the key begins with the UTF-8 byte-order mark (EF BB BF), as a
// key file saved by some editors does. The mark stays part of the key:
// values written with the key read back, but a copy of the key without the
// mark decrypts them to other bytes.
bool KeyBeginsWithByteOrderMark(const ValueKeySetting& key);

// Overwrites the key so that nothing of it stays in memory.
void WipeValueKey(ValueKeySetting& key);

}  // namespace valkoris

#endif
