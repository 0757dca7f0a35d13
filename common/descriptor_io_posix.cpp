#include "common/descriptor_io.h"

#include <cerrno>

#include <poll.h>
#include <unistd.h>

namespace valkoris {

bool WriteAll(int fd, const void* data, std::size_t size) {
  const unsigned char* bytes = static_cast<const unsigned char*>(data);
  while (size > 0) {
    const ssize_t written = write(fd, bytes, size);
    if (written < 0 && errno == EINTR) {
      continue;
    }
    if (written <= 0) {
      if (written == 0) {
        errno = EIO;
      }
      return false;
    }
    bytes += written;
    size -= static_cast<std::size_t>(written);
  }
  return true;
}

bool ReadAll(int fd, void* buffer, std::size_t size, std::size_t* got) {
  unsigned char* bytes = static_cast<unsigned char*>(buffer);
  std::size_t total = 0;
  bool ok = true;
  while (total < size) {
    const ssize_t n = read(fd, bytes + total, size - total);
    if (n > 0) {
      total += static_cast<std::size_t>(n);
      continue;
    }
    if (n == 0) {
      break;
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
    ok = false;
    break;
  }
  *got = total;
  return ok;
}

}  // namespace valkoris
