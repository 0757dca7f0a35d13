#ifndef VALKORIS_COMMON_DESCRIPTOR_IO_H
#define VALKORIS_COMMON_DESCRIPTOR_IO_H

#include <cstddef>

namespace valkoris {

// Writes all size bytes to the descriptor, again after an interrupted or
// partial write. Returns false with errno set when a write fails (EIO for a
// write that took nothing).
bool WriteAll(int fd, const void* data, std::size_t size);

// Reads from the descriptor until its end or until size bytes are in, again
// after an interrupted read; a descriptor that is non-blocking is waited
// for. Nothing is buffered on the way, so a secret read this way is only in
// buffer. *got is the number of bytes read, also after a failure; a caller
// that must tell "more follows" gives one byte more than it accepts.
// Returns false with errno set when a read fails.
bool ReadAll(int fd, void* buffer, std::size_t size, std::size_t* got);

}  // namespace valkoris

#endif
