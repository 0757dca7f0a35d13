// The key file's permission rule on POSIX systems: the mode bits.

#include <cerrno>

#include <sys/stat.h>

#include "config/key_file_access.h"

namespace valkoris {

KeyFileAccess CheckKeyFileAccess(int fd) {
  KeyFileAccess access = {0, 0};
  struct stat info;
  if (fstat(fd, &info) != 0) {
    access.systemError = errno;
    return access;
  }
  if ((info.st_mode & S_IWOTH) != 0) {
    access.refused |= kOthersMayWrite;
  }
  if ((info.st_mode & S_IROTH) != 0) {
    access.refused |= kOthersMayRead;
  }
  if ((info.st_mode & S_IWGRP) != 0) {
    access.refused |= kGroupMayWrite;
  }
  return access;
}

}  // namespace valkoris
