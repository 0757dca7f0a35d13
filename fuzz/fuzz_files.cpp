#include "fuzz_files.h"

#include <cstdio>
#include <cstdlib>

#include <sys/mman.h>
#include <unistd.h>

extern "C" ssize_t __real_read(int fd, void* buffer, std::size_t count);

namespace fuzz_files {

bool SingleByteReads = false;

bool ServedRead(int fd, void* buffer, std::size_t count, ssize_t* got);

int TemporaryFile(const char* name, char* path) {
  const int fd = memfd_create(name, 0);
  if (fd < 0) {
    std::perror("valkoris fuzz: temporary file");
    std::abort();
  }
  if (path != nullptr) {
    std::snprintf(path, kPathBytes, "/proc/self/fd/%d", fd);
  }
  return fd;
}

void Rewrite(int fd, const void* data, std::size_t size) {
  if (pwrite(fd, data, size, 0) != static_cast<ssize_t>(size) ||
      ftruncate(fd, static_cast<off_t>(size)) != 0 || lseek(fd, 0, SEEK_SET) != 0) {
    std::fputs("valkoris fuzz: a temporary file cannot be written\n", stderr);
    std::abort();
  }
}

namespace {

const unsigned char* Served = nullptr;
std::size_t ServedSize = 0;
// The place of each descriptor's next read among the served bytes.
constexpr int kServedDescriptors = 1024;
std::size_t ServedPlace[kServedDescriptors];

}  // namespace

void ServeSingleBytes(const void* data, std::size_t size) {
  Served = static_cast<const unsigned char*>(data);
  ServedSize = size;
  ForgetServedReads();
}

void ForgetServedReads() {
  for (std::size_t& place : ServedPlace) {
    place = 0;
  }
}

// One byte for fd from the served bytes; false when none are served.
bool ServedRead(int fd, void* buffer, std::size_t count, ssize_t* got) {
  if (Served == nullptr || fd < 0 || fd >= kServedDescriptors || count == 0) {
    return false;
  }
  std::size_t& place = ServedPlace[fd];
  if (place >= ServedSize) {
    *got = 0;
    return true;
  }
  *static_cast<unsigned char*>(buffer) = Served[place++];
  *got = 1;
  return true;
}

}  // namespace fuzz_files

extern "C" ssize_t __wrap_read(int fd, void* buffer, std::size_t count) {
  ssize_t got = 0;
  if (fuzz_files::SingleByteReads && fuzz_files::ServedRead(fd, buffer, count, &got)) {
    return got;
  }
  return __real_read(fd, buffer, fuzz_files::SingleByteReads && count > 1 ? 1 : count);
}
