#ifndef VALKORIS_CONFIG_ACCOUNT_GROUPS_H
#define VALKORIS_CONFIG_ACCOUNT_GROUPS_H

#include <cstddef>

namespace valkoris {

// A group that may read the file at path, that the group database lists
// the account of this process's user id in, but that the running process
// does not hold: the process (or the service that started it) was started
// before the account joined the group, and a restart gives it the group.
struct GroupNotHeld {
  char account[128];
  char group[128];  // "?" when the group database has no name for it
  unsigned long gid;
};

// True with the facts when the file's group is such a group; false
// otherwise, and always on Windows, where a process holds the groups of
// its logon (account_groups_posix.cpp, account_groups_windows.cpp).
bool FindGroupNotHeld(const char* path, GroupNotHeld& found);

}  // namespace valkoris

#endif
