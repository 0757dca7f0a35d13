#include <climits>

#include <io.h>

#include "common/descriptor_io_system.h"

namespace valkoris {

namespace descriptor_io {

namespace {

// The C library takes at most an unsigned int of bytes per call.
unsigned int Chunk(std::size_t size) {
  return size > INT_MAX ? static_cast<unsigned int>(INT_MAX) : static_cast<unsigned int>(size);
}

}  // namespace

// A Windows descriptor has no non-blocking mode and its reads are not
// interrupted by signals: a read either delivers, ends or fails.
long ReadOnce(int fd, void* buffer, std::size_t size) { return _read(fd, buffer, Chunk(size)); }

long WriteOnce(int fd, const void* data, std::size_t size) { return _write(fd, data, Chunk(size)); }

}  // namespace descriptor_io

}  // namespace valkoris
