// The facts of a file on Windows: its kind, owner and size, and the
// accounts its access list lets read and write it. Whether the access list
// is too loose is the key file rule's verdict (config/key_file_access_windows.h).

#include <cstdio>
#include <cstring>

#include <aclapi.h>
#include <io.h>
#include <sddl.h>
#include <windows.h>

#include "common/child_runner.h"
#include "config/key_file_access.h"
#include "config/key_file_access_windows.h"
#include "config/system_error.h"
#include "diagnose/report.h"
#include "diagnose/sections.h"

namespace valkoris::diagnose {

namespace {

constexpr std::size_t kPathUnits = 32768;

// An account's name as "DOMAIN\name" in UTF-8, or its SID string when the
// system cannot name it.
struct AccountName {
  char text[512];
};

// UTF-8 of a wide text; "?" when it does not convert.
void ToUtf8(const wchar_t* wide, char* out, int size) {
  if (WideCharToMultiByte(CP_UTF8, 0, wide, -1, out, size, nullptr, nullptr) == 0) {
    std::snprintf(out, static_cast<std::size_t>(size), "?");
  }
}

AccountName NameOf(PSID sid) {
  AccountName named = {};
  wchar_t name[256];
  wchar_t domain[256];
  DWORD nameLength = 256;
  DWORD domainLength = 256;
  SID_NAME_USE use = SidTypeUnknown;
  if (LookupAccountSidW(nullptr, sid, name, &nameLength, domain, &domainLength, &use)) {
    char domainText[256];
    char nameText[256];
    ToUtf8(domain, domainText, sizeof domainText);
    ToUtf8(name, nameText, sizeof nameText);
    std::snprintf(named.text, sizeof named.text, "%s%s%s", domainText,
                  domainText[0] != '\0' ? "\\" : "", nameText);
    return named;
  }
  wchar_t* text = nullptr;
  if (!ConvertSidToStringSidW(sid, &text)) {
    std::snprintf(named.text, sizeof named.text, "?");
    return named;
  }
  ToUtf8(text, named.text, sizeof named.text);
  LocalFree(text);
  return named;
}

// Appends ", NAME" (or "NAME" first) to list; a name that does not fit
// ends the list with "...".
void Append(char* list, std::size_t size, const char* name) {
  const std::size_t used = std::strlen(list);
  if (used + 8 >= size) {
    return;
  }
  const int n = std::snprintf(list + used, size - used, "%s%s", used > 0 ? ", " : "", name);
  if (n < 0 || static_cast<std::size_t>(n) >= size - used) {
    std::snprintf(list + size - 4, 4, "...");
  }
}

struct AccountLists {
  char readers[4096];
  char writers[4096];
};

void ListEntry(PSID sid, ACCESS_MASK rights, void* context) {
  AccountLists& lists = *static_cast<AccountLists*>(context);
  const ShownText shown = Escaped(NameOf(sid).text);
  if ((rights & kFileReadRights) != 0) {
    Append(lists.readers, sizeof lists.readers, shown.text);
  }
  if ((rights & kFileWriteRights) != 0) {
    Append(lists.writers, sizeof lists.writers, shown.text);
  }
}

// The accounts that the access list's allowing entries let read and write
// the file. Entries that deny are not weighed, as in the key file rule.
void PrintAccessList(PSECURITY_DESCRIPTOR descriptor) {
  static AccountLists lists;
  lists.readers[0] = '\0';
  lists.writers[0] = '\0';
  if (!ForEachAllowedEntry(descriptor, ListEntry, &lists)) {
    Fact("access list: none, which lets every account read and write it");
    return;
  }
  Fact("may read it: %s", lists.readers[0] != '\0' ? lists.readers : "no account");
  Fact("may write it (or change its access list): %s",
       lists.writers[0] != '\0' ? lists.writers : "no account");
}

const char* KindOf(HANDLE handle, const BY_HANDLE_FILE_INFORMATION& info) {
  if ((info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) return "folder";
  switch (GetFileType(handle)) {
    case FILE_TYPE_DISK:
      return "regular file";
    case FILE_TYPE_CHAR:
      return "character device";
    case FILE_TYPE_PIPE:
      return "pipe";
    default:
      return "special file";
  }
}

// The file that path names, opened to read its attributes and security
// alone (a folder too); INVALID_HANDLE_VALUE with *error otherwise.
HANDLE OpenForFacts(const char* path, DWORD* error) {
  static wchar_t wide[kPathUnits];
  if (MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, path, -1, wide,
                          static_cast<int>(kPathUnits)) == 0) {
    *error = GetLastError();
    return INVALID_HANDLE_VALUE;
  }
  const HANDLE handle = CreateFileW(wide, READ_CONTROL | FILE_READ_ATTRIBUTES,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                    OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  *error = handle == INVALID_HANDLE_VALUE ? GetLastError() : 0;
  return handle;
}

// The key file rule's refusals of the file's access list; false when the
// list cannot be read.
bool AccessRefusals(HANDLE handle, unsigned* refused) {
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (GetSecurityInfo(handle, SE_FILE_OBJECT,
                      OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION, nullptr, nullptr,
                      nullptr, nullptr, &descriptor) != ERROR_SUCCESS) {
    return false;
  }
  unsigned char group[SECURITY_MAX_SID_SIZE];
  *refused = KeyFileDescriptorRefusals(descriptor, ValkorisGroup(group, sizeof group));
  LocalFree(descriptor);
  return true;
}

}  // namespace

FileFacts PrintFileFacts(const char* path) {
  FileFacts facts = {};
  DWORD error = 0;
  const HANDLE handle = OpenForFacts(path, &error);
  BY_HANDLE_FILE_INFORMATION info;
  if (handle == INVALID_HANDLE_VALUE || !GetFileInformationByHandle(handle, &info)) {
    if (handle != INVALID_HANDLE_VALUE) {
      error = GetLastError();
      CloseHandle(handle);
    }
    Fact("file: cannot be inspected (%s)", SystemErrorText(static_cast<int>(error)));
    return facts;
  }
  facts.known = true;
  facts.folder = (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
  facts.regular = !facts.folder && GetFileType(handle) == FILE_TYPE_DISK;
  const unsigned long long size =
      (static_cast<unsigned long long>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  PSID owner = nullptr;
  const DWORD got = GetSecurityInfo(handle, SE_FILE_OBJECT,
                                    OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION, &owner,
                                    nullptr, nullptr, nullptr, &descriptor);
  if (got != ERROR_SUCCESS) {
    Fact("%s, %llu bytes; its owner and access list cannot be read (%s)", KindOf(handle, info),
         size, SystemErrorText(static_cast<int>(got)));
  } else {
    Fact("%s, owner %s, %llu bytes", KindOf(handle, info),
         owner != nullptr ? Escaped(NameOf(owner).text).text : "?", size);
    PrintAccessList(descriptor);
    LocalFree(descriptor);
  }
  CloseHandle(handle);
  return facts;
}

void ReportConfigAccess(int fd, const FileFacts&) {
  unsigned refused = 0;
  if (!AccessRefusals(reinterpret_cast<HANDLE>(_get_osfhandle(fd)), &refused)) {
    Warning("its access list cannot be read: who may read and write it is not known");
    return;
  }
  if ((refused & (kOthersMayWrite | kGroupMayWrite)) != 0) {
    Problem("others may write it (access list): anyone could point the check at another database");
  }
  if ((refused & kOthersMayRead) != 0) {
    Warning(
        "others may read it (access list): the stored values are then protected by the key file "
        "alone");
  }
  if (refused == 0) {
    Ok("others may neither read nor write it (access list)");
  }
}

PermissionText PermissionWords(const FileFacts&) {
  PermissionText words = {};
  std::snprintf(words.text, sizeof words.text, "access list");
  return words;
}

CrashText ChildCrashName(int code) { return ChildCrashWords(code); }

// An access token's groups are fixed when its logon session starts, but
// the group database is not read here: nothing is said.
bool ReportMissingGroup(const char*) { return false; }

}  // namespace valkoris::diagnose
