#ifndef VALKORIS_FUZZ_FUZZ_FILES_H
#define VALKORIS_FUZZ_FUZZ_FILES_H

#include <cstddef>

namespace fuzz_files {

// The room of a file's /proc/self/fd/N name.
constexpr std::size_t kPathBytes = 64;

// A temporary file under $TMPDIR (or /tmp), removed at once: it is opened
// again through its descriptor's name, so nothing is left behind however a
// run ends. Aborts when it cannot be made. Writes that name into path
// (kPathBytes) unless path is null.
int TemporaryFile(const char* name, char* path);

// Replaces the file's contents with size bytes and rewinds it. Aborts when
// it cannot be written.
void Rewrite(int fd, const void* data, std::size_t size);

// While set, every read() of the target returns at most one byte, as read()
// may on any file: then every line end and limit falls on the edge of a
// read. The targets that use it are linked with --wrap=read.
extern bool SingleByteReads;

}  // namespace fuzz_files

#endif
