#include "config/value_key.h"

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "common/secure_wipe.h"

namespace valkoris {

ValueKeySetting ValueKey;

namespace {

// Reads the file into buffer (no stdio, so no library buffer keeps a copy of
// the key). Returns the number of bytes read, or -1 when the file is not a
// readable regular file.
long ReadKeyFile(const char* path, unsigned char* buffer, std::size_t size) {
  const int fd = open(path, O_RDONLY | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) {
    return -1;
  }
  struct stat info;
  if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    close(fd);
    return -1;
  }
  std::size_t total = 0;
  while (total < size) {
    const ssize_t got = read(fd, buffer + total, size - total);
    if (got == 0) {
      break;
    }
    if (got < 0) {
      if (errno == EINTR) {
        continue;
      }
      close(fd);
      return -1;
    }
    total += static_cast<std::size_t>(got);
  }
  close(fd);
  return static_cast<long>(total);
}

}  // namespace

ValueKeyResult LoadValueKey(const char* path) {
  WipeValueKey();
  // One byte more than a key may hold, to tell a line that is too long.
  unsigned char buffer[kValueKeyMaxBytes + 1];
  const long got = ReadKeyFile(path, buffer, sizeof buffer);
  ValueKeyResult result = ValueKeyResult::kLoaded;
  std::size_t length = 0;
  if (got < 0) {
    result = ValueKeyResult::kUnreadable;
  } else {
    const std::size_t total = static_cast<std::size_t>(got);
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
    std::memcpy(ValueKey.bytes, buffer, length);
    ValueKey.length = static_cast<int>(length);
  }
  SecureWipe(buffer, sizeof buffer);
  return result;
}

void WipeValueKey() {
  SecureWipe(&ValueKey, sizeof ValueKey);
  ValueKey.length = 0;
}

}  // namespace valkoris
