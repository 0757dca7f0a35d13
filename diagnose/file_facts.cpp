#include <cerrno>
#include <cstring>

#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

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
       owner != nullptr ? Escaped(owner->pw_name) : "?", static_cast<unsigned long>(info.st_uid),
       group != nullptr ? Escaped(group->gr_name) : "?", static_cast<unsigned long>(info.st_gid),
       facts.mode, static_cast<long long>(info.st_size));
  return facts;
}

const char* OpenFailureWords(FileOpenResult result) {
  switch (result) {
    case FileOpenResult::kOpened:
      return "it opens";
    case FileOpenResult::kMissing:
      return "it does not exist (or a folder on its path is missing)";
    case FileOpenResult::kNoPermission:
      return "this account may not read it (or may not enter a folder on its path)";
    case FileOpenResult::kNotRegular:
      return "it is not a regular file (a folder, FIFO, socket or device)";
    case FileOpenResult::kFailed:
      return "the system refuses to open it";
  }
  return "it does not open";
}

}  // namespace valkoris::diagnose
