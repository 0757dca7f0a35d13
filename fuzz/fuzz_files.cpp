#include "fuzz_files.h"

#include <cstdio>
#include <cstdlib>

#include <unistd.h>

extern "C" ssize_t __real_read(int fd, void* buffer, std::size_t count);

namespace fuzz_files {

bool SingleByteReads = false;

int TemporaryFile(const char* name, char* path) {
  const char* tmp = std::getenv("TMPDIR");
  if (tmp == nullptr || *tmp == '\0') {
    tmp = "/tmp";
  }
  char pattern[4096];
  const int length = std::snprintf(pattern, sizeof pattern, "%s/%s-XXXXXX", tmp, name);
  int fd = -1;
  if (length < 0 || static_cast<std::size_t>(length) >= sizeof pattern ||
      (fd = mkstemp(pattern)) < 0 || unlink(pattern) != 0) {
    std::perror("valkoris fuzz: temporary file");
    std::abort();
  }
  if (path != nullptr) {
    std::snprintf(path, kPathBytes, "/proc/self/fd/%d", fd);
  }
  return fd;
}

void Rewrite(int fd, const void* data, std::size_t size) {
  if (ftruncate(fd, 0) != 0 || pwrite(fd, data, size, 0) != static_cast<ssize_t>(size) ||
      lseek(fd, 0, SEEK_SET) != 0) {
    std::fputs("valkoris fuzz: a temporary file cannot be written\n", stderr);
    std::abort();
  }
}

}  // namespace fuzz_files

extern "C" ssize_t __wrap_read(int fd, void* buffer, std::size_t count) {
  return __real_read(fd, buffer, fuzz_files::SingleByteReads && count > 1 ? 1 : count);
}
