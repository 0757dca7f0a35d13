#include "config/regular_file.h"

#include <cerrno>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace valkoris {

FileOpenResult OpenRegularFile(const char* path, int* fd, struct stat* info) {
  *fd = -1;
  const int opened = open(path, O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (opened < 0) {
    switch (errno) {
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
  struct stat status;
  if (fstat(opened, &status) != 0) {
    close(opened);
    return FileOpenResult::kFailed;
  }
  if (!S_ISREG(status.st_mode)) {
    close(opened);
    return FileOpenResult::kNotRegular;
  }
  // Reads of a regular file never block; the flag is cleared all the same,
  // so that a read is never answered with EAGAIN.
  const int flags = fcntl(opened, F_GETFL);
  if (flags < 0 || fcntl(opened, F_SETFL, flags & ~O_NONBLOCK) != 0) {
    close(opened);
    return FileOpenResult::kFailed;
  }
  *fd = opened;
  if (info != nullptr) {
    *info = status;
  }
  return FileOpenResult::kOpened;
}

FileOpenResult ProbeRegularFile(const char* path) {
  int fd = -1;
  const FileOpenResult result = OpenRegularFile(path, &fd);
  if (fd >= 0) {
    close(fd);
  }
  return result;
}

}  // namespace valkoris
