#include "config/account_groups.h"

#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include "common/bounded_copy.h"

namespace valkoris {

bool FindGroupNotHeld(const char* path, GroupNotHeld& found) {
  struct stat info;
  if (stat(path, &info) != 0 || (info.st_mode & S_IRGRP) == 0 || info.st_gid == getegid()) {
    return false;
  }
  constexpr int kMaxGroups = 1024;
  gid_t held[kMaxGroups];
  const int heldCount = getgroups(kMaxGroups, held);
  for (int i = 0; i < heldCount; ++i) {
    if (held[i] == info.st_gid) {
      return false;
    }
  }
  const passwd* account = getpwuid(getuid());
  if (account == nullptr) {
    return false;
  }
  gid_t listed[kMaxGroups];
  int listedCount = kMaxGroups;
  // With more groups than the room, the first ones are kept and -1 returned.
  getgrouplist(account->pw_name, account->pw_gid, listed, &listedCount);
  if (listedCount > kMaxGroups) {
    listedCount = kMaxGroups;
  }
  for (int i = 0; i < listedCount; ++i) {
    if (listed[i] == info.st_gid) {
      const group* named = getgrgid(info.st_gid);
      CopyBounded(found.account, sizeof found.account, account->pw_name);
      CopyBounded(found.group, sizeof found.group, named != nullptr ? named->gr_name : "?");
      found.gid = static_cast<unsigned long>(info.st_gid);
      return true;
    }
  }
  return false;
}

}  // namespace valkoris
