#include "monitor/output_file.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <sys/stat.h>
#include <unistd.h>

namespace valkoris {

namespace {

bool WriteAll(int fd, const char* text, std::size_t length) {
  while (length > 0) {
    const ssize_t written = write(fd, text, length);
    if (written < 0 && errno == EINTR) {
      continue;
    }
    if (written <= 0) {
      if (written == 0) {
        errno = EIO;
      }
      return false;
    }
    text += written;
    length -= static_cast<std::size_t>(written);
  }
  return true;
}

}  // namespace

bool WriteOutput(const char* text, std::size_t length, const char* path, char* error,
                 std::size_t errorSize) {
  if (path == nullptr) {
    if (!WriteAll(STDOUT_FILENO, text, length)) {
      std::snprintf(error, errorSize, "standard output not written: %s", std::strerror(errno));
      return false;
    }
    return true;
  }
  // ".NAME.XXXXXX" in the same folder: the same file system, so the rename
  // replaces the file in one step, and a name that collectors reading
  // "*.prom" pass over.
  const char* slash = std::strrchr(path, '/');
  const std::size_t folderLength =
      slash == nullptr ? 0 : static_cast<std::size_t>(slash - path + 1);
  const char* name = path + folderLength;
  char temporary[PATH_MAX];
  const int made = std::snprintf(temporary, sizeof temporary, "%.*s.%s.XXXXXX",
                                 static_cast<int>(folderLength), path, name);
  if (made < 0 || static_cast<std::size_t>(made) >= sizeof temporary) {
    std::snprintf(error, errorSize, "%s not written: the file name is too long", path);
    return false;
  }
  const int fd = mkstemp(temporary);
  if (fd < 0) {
    std::snprintf(error, errorSize, "%s not written: %s", path, std::strerror(errno));
    return false;
  }
  const mode_t mask = umask(0);
  umask(mask);
  bool written = fchmod(fd, 0666 & ~mask) == 0 && WriteAll(fd, text, length);
  int failure = errno;
  if (close(fd) != 0 && written) {
    written = false;
    failure = errno;
  }
  if (written && rename(temporary, path) != 0) {
    written = false;
    failure = errno;
  }
  if (!written) {
    unlink(temporary);
    std::snprintf(error, errorSize, "%s not written: %s", path, std::strerror(failure));
    return false;
  }
  return true;
}

}  // namespace valkoris
