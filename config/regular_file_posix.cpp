// Opening a file that the programs read, on POSIX systems.

#include "config/regular_file.h"

#include <cerrno>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace valkoris {

namespace {

FileOpenResult Failed(int error, int* systemError) {
  if (systemError != nullptr) {
    *systemError = error;
  }
  switch (error) {
    case ENOENT:
    case ENOTDIR:
      return FileOpenResult::kMissing;
    case EACCES:
    case EPERM:
      return FileOpenResult::kNoPermission;
    case ENXIO:  // a socket, or a FIFO without a writer on some systems
    case EISDIR:
      return FileOpenResult::kNotRegular;
    default:
      return FileOpenResult::kFailed;
  }
}

}  // namespace

FileOpenResult OpenRegularFile(const char* path, int* fd, struct stat* info, int* systemError) {
  *fd = -1;
  if (systemError != nullptr) {
    *systemError = 0;
  }
  const int opened = open(path, O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (opened < 0) {
    return Failed(errno, systemError);
  }
  struct stat status;
  if (fstat(opened, &status) != 0) {
    const int error = errno;
    close(opened);
    return Failed(error, systemError);
  }
  if (!S_ISREG(status.st_mode)) {
    close(opened);
    return FileOpenResult::kNotRegular;
  }
  // Reads of a regular file never block; the flag is cleared all the same,
  // so that a read is never answered with EAGAIN.
  const int flags = fcntl(opened, F_GETFL);
  if (flags < 0 || fcntl(opened, F_SETFL, flags & ~O_NONBLOCK) != 0) {
    const int error = errno;
    close(opened);
    return Failed(error, systemError);
  }
  *fd = opened;
  if (info != nullptr) {
    *info = status;
  }
  return FileOpenResult::kOpened;
}

}  // namespace valkoris
