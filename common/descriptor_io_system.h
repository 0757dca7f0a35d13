#ifndef VALKORIS_COMMON_DESCRIPTOR_IO_SYSTEM_H
#define VALKORIS_COMMON_DESCRIPTOR_IO_SYSTEM_H

// One read or write of a descriptor, as each platform makes it
// (descriptor_io_posix.cpp, descriptor_io_windows.cpp); the loops that
// make them whole are descriptor_io.cpp's.

#include <cstddef>

namespace valkoris {

namespace descriptor_io {

// The bytes moved (at least one), 0 at the end (a read) or for a write
// that took nothing, or -1 with errno set when the call failed. A call that
// is interrupted, or a descriptor that is not ready, is waited out here.
long ReadOnce(int fd, void* buffer, std::size_t size);
long WriteOnce(int fd, const void* data, std::size_t size);

}  // namespace descriptor_io

}  // namespace valkoris

#endif
