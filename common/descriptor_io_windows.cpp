#include "common/descriptor_io.h"

#include <cerrno>
#include <climits>

#include <io.h>

namespace valkoris {

namespace {

// The C library takes at most an unsigned int of bytes per call.
unsigned int Chunk(std::size_t size) {
  return size > INT_MAX ? static_cast<unsigned int>(INT_MAX) : static_cast<unsigned int>(size);
}

}  // namespace

bool WriteAll(int fd, const void* data, std::size_t size) {
  const unsigned char* bytes = static_cast<const unsigned char*>(data);
  while (size > 0) {
    const int written = _write(fd, bytes, Chunk(size));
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

// A Windows descriptor has no non-blocking mode and its reads are not
// interrupted by signals: a read either delivers, ends or fails.
bool ReadAll(int fd, void* buffer, std::size_t size, std::size_t* got) {
  unsigned char* bytes = static_cast<unsigned char*>(buffer);
  std::size_t total = 0;
  bool ok = true;
  while (total < size) {
    const int n = _read(fd, bytes + total, Chunk(size - total));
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
