#include "common/descriptor_io.h"

#include <cerrno>

#include "common/descriptor_io_system.h"

namespace valkoris {

bool WriteAll(int fd, const void* data, std::size_t size) {
  const unsigned char* bytes = static_cast<const unsigned char*>(data);
  while (size > 0) {
    const long written = descriptor_io::WriteOnce(fd, bytes, size);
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
    const long n = descriptor_io::ReadOnce(fd, bytes + total, size - total);
    if (n <= 0) {
      ok = n == 0;
      break;
    }
    total += static_cast<std::size_t>(n);
  }
  *got = total;
  return ok;
}

}  // namespace valkoris
