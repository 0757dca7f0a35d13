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

const char* KeyFileModeAdvice() {
  return "make the key file readable by its owner and group only (chmod 0640) and owned by the "
         "group of the accounts that check (chgrp valkoris)";
}

const char* KeyFileReadAdvice() {
  return "give this account read access to the key file through its group (adduser ACCOUNT "
         "valkoris), then restart the monitoring engine";
}

}  // namespace valkoris
