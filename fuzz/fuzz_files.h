#ifndef VALKORIS_FUZZ_FUZZ_FILES_H
#define VALKORIS_FUZZ_FUZZ_FILES_H

#include <cstddef>

namespace fuzz_files {

// The room of a file's /proc/self/fd/N name.
constexpr std::size_t kPathBytes = 64;

// A temporary file in memory (memfd_create): a regular file that the
// programs' code opens again through its descriptor's name, and that is
// gone however a run ends. Aborts when it cannot be made. Writes that name
// into path (kPathBytes) unless path is null.
int TemporaryFile(const char* name, char* path);

// Replaces the file's contents with size bytes and rewinds it. Aborts when
// it cannot be written.
void Rewrite(int fd, const void* data, std::size_t size);

// While set, the reads that return a single byte (SingleByteReads) take
// their bytes from these size bytes, the file's contents, instead of a call
// into the kernel per byte: each descriptor's reads from its start, as of a
// file opened anew. Forget clears the descriptors' places.
void ServeSingleBytes(const void* data, std::size_t size);
void ForgetServedReads();

// While set, every read() of the target returns at most one byte, as read()
// may on any file: then every line end and limit falls on the edge of a
// read. The targets that use it are linked with --wrap=read.
extern bool SingleByteReads;

}  // namespace fuzz_files

#endif
