// The facts of a file on POSIX systems: its owner, group and mode, and the
// groups the process lacks.

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>

#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include "config/account_groups.h"
#include "diagnose/report.h"
#include "diagnose/sections.h"

namespace valkoris::diagnose {

namespace {

const char* KindOf(mode_t mode) {
  if (S_ISREG(mode)) return "regular file";
  if (S_ISDIR(mode)) return "folder";
  if (S_ISFIFO(mode)) return "FIFO";
  if (S_ISSOCK(mode)) return "socket";
  if (S_ISCHR(mode)) return "character device";
  if (S_ISBLK(mode)) return "block device";
  return "special file";
}

}  // namespace

FileFacts PrintFileFacts(const char* path) {
  FileFacts facts = {};
  struct stat info;
  if (stat(path, &info) != 0) {
    Fact("file: cannot be inspected (%s)", std::strerror(errno));
    return facts;
  }
  facts.known = true;
  facts.mode = static_cast<unsigned>(info.st_mode & 07777);
  facts.regular = S_ISREG(info.st_mode);
  facts.folder = S_ISDIR(info.st_mode);
  const passwd* owner = getpwuid(info.st_uid);
  const group* group = getgrgid(info.st_gid);
  Fact("%s, owner %s (uid %lu), group %s (gid %lu), mode %04o, %lld bytes", KindOf(info.st_mode),
       owner != nullptr ? Escaped(owner->pw_name).text : "?",
       static_cast<unsigned long>(info.st_uid),
       group != nullptr ? Escaped(group->gr_name).text : "?",
       static_cast<unsigned long>(info.st_gid), facts.mode, static_cast<long long>(info.st_size));
  return facts;
}

void ReportConfigAccess(int fd, const FileFacts& facts) {
  struct stat info;
  const unsigned mode =
      fstat(fd, &info) == 0 ? static_cast<unsigned>(info.st_mode & 07777) : facts.mode;
  if ((mode & S_IWOTH) != 0) {
    Problem("others may write it (mode %04o): anyone could point the check at another database",
            mode);
  }
  if ((mode & S_IROTH) != 0) {
    Warning(
        "others may read it (mode %04o): the stored values are then protected by the key file "
        "alone",
        mode);
  }
  if ((mode & (S_IROTH | S_IWOTH)) == 0) {
    Ok("others may neither read nor write it (mode %04o)", mode);
  }
}

PermissionText PermissionWords(const FileFacts& facts) {
  PermissionText words = {};
  std::snprintf(words.text, sizeof words.text, "mode %04o", facts.mode);
  return words;
}

CrashText ChildCrashName(int code) {
  CrashText words = {};
  std::snprintf(words.text, sizeof words.text, "%s", strsignal(code));
  return words;
}

const char* SpecialFileKind(const char* path) {
  struct stat info;
  if (stat(path, &info) != 0 || S_ISREG(info.st_mode) || S_ISDIR(info.st_mode)) {
    return nullptr;
  }
  return KindOf(info.st_mode);
}

bool ReportMissingGroup(const char* path) {
  GroupNotHeld missing;
  if (!FindGroupNotHeld(path, missing)) {
    return false;
  }
  Fact(
      "the group database lists %s in the file's group %s (gid %lu), which may read it, but "
      "this process does not hold that group: the calling service (or login session) was "
      "started before the account joined it; restart the service (or log in anew)",
      Escaped(missing.account).text, Escaped(missing.group).text, missing.gid);
  return true;
}

}  // namespace valkoris::diagnose
