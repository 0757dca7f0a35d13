#include "config/file_identity.h"

namespace valkoris {

bool SameIdentity(const FileIdentity& first, const FileIdentity& second) {
  return first.known && second.known && first.volume == second.volume &&
         first.indexHigh == second.indexHigh && first.indexLow == second.indexLow;
}

bool IsSameFile(int fd, const char* path) {
  return SameIdentity(IdentityOfOpenFile(fd), IdentityOfPath(path, LinkIdentity::kFollowed));
}

}  // namespace valkoris
