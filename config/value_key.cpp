#include "config/value_key.h"

#include <cstring>

#include <unistd.h>

#include "common/descriptor_io.h"
#include "common/secure_wipe.h"
#include "config/key_file_access.h"
#include "config/regular_file.h"
#include "config/system_error.h"

namespace valkoris {

ValueKeySetting ValueKey;

namespace {

ValueKeyResult RefusalResult(unsigned refused) {
  if ((refused & kOthersMayWrite) != 0) {
    return ValueKeyResult::kWritableByOthers;
  }
  if ((refused & kOthersMayRead) != 0) {
    return ValueKeyResult::kReadableByOthers;
  }
  if ((refused & kGroupMayWrite) != 0) {
    return ValueKeyResult::kWritableByGroup;
  }
  return ValueKeyResult::kLoaded;
}

// Reads the file into buffer (no stdio, so no library buffer keeps a copy of
// the key). Returns kLoaded and the number of bytes read in *got.
ValueKeyResult ReadKeyFile(const char* path, unsigned char* buffer, std::size_t size,
                           std::size_t* got, ValueKeyDetail& detail) {
  *got = 0;
  int fd = -1;
  detail.opened = OpenRegularFile(path, &fd, nullptr, &detail.systemError);
  if (detail.opened != FileOpenResult::kOpened) {
    return ValueKeyResult::kUnreadable;
  }
  const KeyFileAccess access = CheckKeyFileAccess(fd);
  if (access.systemError != 0) {
    close(fd);
    detail.systemError = access.systemError;
    return ValueKeyResult::kUnreadable;
  }
  detail.refused = access.refused;
  const ValueKeyResult refusal = RefusalResult(access.refused);
  if (refusal != ValueKeyResult::kLoaded) {
    close(fd);
    return refusal;
  }
  std::size_t total = 0;
  if (!ReadAll(fd, buffer, size, &total)) {
    detail.systemError = LastReadError();
    close(fd);
    return ValueKeyResult::kUnreadable;
  }
  close(fd);
  *got = total;
  return ValueKeyResult::kLoaded;
}

}  // namespace

ValueKeyResult LoadValueKey(const char* path, ValueKeySetting& key, ValueKeyDetail* detail) {
  WipeValueKey(key);
  ValueKeyDetail found = {FileOpenResult::kOpened, 0, 0};
  // One byte more than a key may hold, to tell a line that is too long.
  unsigned char buffer[kValueKeyMaxBytes + 1];
  std::size_t total = 0;
  ValueKeyResult result = ReadKeyFile(path, buffer, sizeof buffer, &total, found);
  std::size_t length = 0;
  if (result == ValueKeyResult::kLoaded) {
    const void* lineFeed = std::memchr(buffer, '\n', total);
    if (lineFeed != nullptr) {
      length = static_cast<std::size_t>(static_cast<const unsigned char*>(lineFeed) - buffer);
      if (length > 0 && buffer[length - 1] == '\r') {
        --length;
      }
    } else {
      length = total;
    }
    if (length > kValueKeyMaxBytes) {
      result = ValueKeyResult::kTooLong;
    } else if (length == 0) {
      result = ValueKeyResult::kEmpty;
    } else if (std::memchr(buffer, '\0', length) != nullptr) {
      result = ValueKeyResult::kZeroByte;
    }
  }
  if (result == ValueKeyResult::kLoaded) {
    std::memcpy(key.bytes, buffer, length);
    key.length = static_cast<int>(length);
  }
  SecureWipe(buffer, sizeof buffer);
  if (detail != nullptr) {
    *detail = found;
  }
  return result;
}

const char* ValueKeyProblemWords(ValueKeyResult result) {
  switch (result) {
    case ValueKeyResult::kLoaded:
      return "geladen";
    case ValueKeyResult::kUnreadable:
      return "nicht lesbar";
    case ValueKeyResult::kEmpty:
      return "leer";
    case ValueKeyResult::kZeroByte:
      return "enthaelt ein Nullbyte";
    case ValueKeyResult::kTooLong:
      return "zu lang";
    case ValueKeyResult::kWritableByOthers:
      return "fuer andere schreibbar";
    case ValueKeyResult::kReadableByOthers:
      return "fuer andere lesbar";
    case ValueKeyResult::kWritableByGroup:
      return "fuer die Gruppe schreibbar";
  }
  return "nicht lesbar";
}

static_assert(kValueKeyMaxBytes == 1024, "the words of kTooLong name the room");

const char* ValueKeyWords(ValueKeyResult result) {
  switch (result) {
    case ValueKeyResult::kLoaded:
      return "loaded";
    case ValueKeyResult::kUnreadable:
      return "missing, not a regular file, or not readable";
    case ValueKeyResult::kEmpty:
      return "its first line is empty";
    case ValueKeyResult::kZeroByte:
      return "it holds a zero byte";
    case ValueKeyResult::kTooLong:
      return "its first line is longer than 1024 bytes";
    case ValueKeyResult::kWritableByOthers:
      return KeyFileRefusalWords(kOthersMayWrite);
    case ValueKeyResult::kReadableByOthers:
      return KeyFileRefusalWords(kOthersMayRead);
    case ValueKeyResult::kWritableByGroup:
      return KeyFileRefusalWords(kGroupMayWrite);
  }
  return "not usable";
}

bool KeyBeginsWithByteOrderMark(const ValueKeySetting& key) {
  static constexpr unsigned char kMark[] = {0xEF, 0xBB, 0xBF};
  return key.length >= static_cast<int>(sizeof kMark) &&
         std::memcmp(key.bytes, kMark, sizeof kMark) == 0;
}

void WipeValueKey(ValueKeySetting& key) {
  SecureWipe(&key, sizeof key);
  key.length = 0;
}

}  // namespace valkoris
