#include <cerrno>
#include <cstdio>
#include <cstring>

#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include "common/descriptor_io.h"
#include "common/secure_wipe.h"
#include "config/system_error.h"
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

// How the report names each result of opening a file: a state for a fact
// about the file ("read"), and for a finding what it means for the
// administrator, with the likely cause.
struct OpenWords {
  FileOpenResult result;
  const char* state;
  const char* failure;
};
constexpr OpenWords kOpenWords[] = {
    {FileOpenResult::kOpened, "read", "it opens"},
    {FileOpenResult::kMissing, "missing", "it does not exist (or a folder on its path is missing)"},
    {FileOpenResult::kNoPermission, "not readable by this account",
     "this account may not read it (or may not enter a folder on its path)"},
    {FileOpenResult::kNotRegular, "not a regular file",
     "it is not a regular file (a folder, FIFO, socket or device)"},
    {FileOpenResult::kFailed, "cannot be opened", "the system refuses to open it"},
};

const OpenWords& WordsOf(FileOpenResult result) {
  for (const OpenWords& words : kOpenWords) {
    if (words.result == result) {
      return words;
    }
  }
  return kOpenWords[sizeof kOpenWords / sizeof kOpenWords[0] - 1];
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

const char* OpenStateWords(FileOpenResult result) { return WordsOf(result).state; }

const char* OpenFailureWords(FileOpenResult result) { return WordsOf(result).failure; }

SystemReasonText SystemReason(int systemError) {
  SystemReasonText reason = {};
  if (systemError != 0) {
    std::snprintf(reason.text, sizeof reason.text, "; the system says: %s",
                  SystemErrorText(systemError));
  }
  return reason;
}

const char* SpecialFileKind(const char* path) {
  struct stat info;
  if (stat(path, &info) != 0 || S_ISREG(info.st_mode) || S_ISDIR(info.st_mode)) {
    return nullptr;
  }
  return KindOf(info.st_mode);
}

TextStart ReadTextStart(const char* path) {
  int fd = -1;
  if (OpenRegularFile(path, &fd) != FileOpenResult::kOpened) {
    return TextStart::kPlain;
  }
  unsigned char start[4] = {};
  std::size_t got = 0;
  // A failed read keeps what came before it.
  static_cast<void>(ReadAll(fd, start, sizeof start, &got));
  close(fd);
  TextStart found = TextStart::kPlain;
  if (got >= 3 && start[0] == 0xEF && start[1] == 0xBB && start[2] == 0xBF) {
    found = TextStart::kUtf8Mark;
  } else if (got >= 2 && start[0] == 0xFF && start[1] == 0xFE) {
    found = TextStart::kUtf16LittleEndian;
  } else if (got >= 2 && start[0] == 0xFE && start[1] == 0xFF) {
    found = TextStart::kUtf16BigEndian;
  } else if (got == 4 && start[0] != 0 && start[1] == 0 && start[2] != 0 && start[3] == 0) {
    // Without a mark, two characters each followed by a zero byte.
    found = TextStart::kUtf16LittleEndian;
  } else if (got == 4 && start[0] == 0 && start[1] != 0 && start[2] == 0 && start[3] != 0) {
    found = TextStart::kUtf16BigEndian;
  }
  SecureWipe(start, sizeof start);
  return found;
}

const char* TextStartWords(TextStart start) {
  switch (start) {
    case TextStart::kPlain:
      return "plain bytes";
    case TextStart::kUtf8Mark:
      return "a UTF-8 byte-order mark (EF BB BF)";
    case TextStart::kUtf16LittleEndian:
      return "UTF-16, little-endian";
    case TextStart::kUtf16BigEndian:
      return "UTF-16, big-endian";
  }
  return "plain bytes";
}

bool ReportMissingGroup(const char* path) {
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
      Fact(
          "the group database lists %s in the file's group %s (gid %lu), which may read it, but "
          "this process does not hold that group: the calling service (or login session) was "
          "started before the account joined it; restart the service (or log in anew)",
          Escaped(account->pw_name).text, named != nullptr ? Escaped(named->gr_name).text : "?",
          static_cast<unsigned long>(info.st_gid));
      return true;
    }
  }
  return false;
}

}  // namespace valkoris::diagnose
