#include <cerrno>

#include <poll.h>
#include <unistd.h>

#include "common/descriptor_io_system.h"

namespace valkoris {

namespace descriptor_io {

long ReadOnce(int fd, void* buffer, std::size_t size) {
  for (;;) {
    const ssize_t n = read(fd, buffer, size);
    if (n >= 0) {
      return static_cast<long>(n);
    }
    if (errno == EINTR) {
      continue;
    }
    if (errno == EAGAIN || errno == EWOULDBLOCK) {
      // A descriptor left non-blocking by whoever opened it: wait for it.
      pollfd wait = {fd, POLLIN, 0};
      if (poll(&wait, 1, -1) >= 0 || errno == EINTR) {
        continue;
      }
    }
    return -1;
  }
}

long WriteOnce(int fd, const void* data, std::size_t size) {
  for (;;) {
    const ssize_t written = write(fd, data, size);
    if (written >= 0 || errno != EINTR) {
      return static_cast<long>(written);
    }
  }
}

}  // namespace descriptor_io

}  // namespace valkoris
