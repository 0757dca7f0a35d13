// A file's identity on POSIX systems: its device and inode.

#include "config/file_identity.h"

#include <sys/stat.h>

namespace valkoris {

namespace {

FileIdentity FromStatus(const struct stat& info) {
  FileIdentity identity = {};
  identity.known = true;
  identity.volume = static_cast<unsigned long long>(info.st_dev);
  identity.indexLow = static_cast<unsigned long long>(info.st_ino);
  return identity;
}

}  // namespace

const char kSameFileWords[] = "the same device and inode";

FileIdentity IdentityOfPath(const char* path, LinkIdentity link) {
  struct stat info;
  const int got = link == LinkIdentity::kOwn ? lstat(path, &info) : stat(path, &info);
  return got == 0 ? FromStatus(info) : FileIdentity{};
}

FileIdentity IdentityOfOpenFile(int fd) {
  struct stat info;
  return fstat(fd, &info) == 0 ? FromStatus(info) : FileIdentity{};
}

}  // namespace valkoris
