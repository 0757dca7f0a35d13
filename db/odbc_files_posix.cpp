#include "db/odbc_files.h"

#include <cstdio>
#include <cstring>

#include <odbcinst.h>
#include <unistd.h>

// The driver manager's own names of its files: the calls of odbcinst -j,
// exported by libodbcinst (declared in its odbcinstext.h, which needs
// headers that are not installed). With bVerify false they only name the
// file; each copies at most 4096 characters into its buffer.
extern "C" {
BOOL _odbcinst_UserINI(char* pszFileName, BOOL bVerify);
BOOL _odbcinst_SystemINI(char* pszFileName, BOOL bVerify);
char* odbcinst_system_file_path(char* buffer);
char* odbcinst_system_file_name(char* buffer);
char* odbcinst_user_file_path(char* buffer);
char* odbcinst_user_file_name(char* buffer);
}

namespace valkoris {

namespace {

// Each is at most 4096 characters (the buffers are zero-filled first), far
// below the half of the room that each may take.
void Join(char* out, const char* folder, const char* name) {
  const std::size_t folderLength = strnlen(folder, kOdbcPathBytes / 2 - 1);
  const std::size_t nameLength = strnlen(name, kOdbcPathBytes / 2 - 2);
  std::memcpy(out, folder, folderLength);
  out[folderLength] = '/';
  std::memcpy(out + folderLength + 1, name, nameLength);
  out[folderLength + 1 + nameLength] = '\0';
}

// The driver manager returns either the buffer it was given or its own
// saved copy; both are kept here before the next call reuses the buffers.
void Keep(char* out, const char* text) {
  const int length = std::snprintf(out, kOdbcPathBytes, "%s", text);
  static_cast<void>(length);
}

char FolderBuffer[kOdbcPathBytes];
char NameBuffer[kOdbcPathBytes];

}  // namespace

void FindOdbcFiles(OdbcFiles& files) {
  std::memset(&files, 0, sizeof files);
  _odbcinst_UserINI(files.userDataSources, 0);
  _odbcinst_SystemINI(files.systemDataSources, 0);
  std::memset(FolderBuffer, 0, sizeof FolderBuffer);
  std::memset(NameBuffer, 0, sizeof NameBuffer);
  static char folder[kOdbcPathBytes];
  Keep(folder, odbcinst_system_file_path(FolderBuffer));
  Join(files.systemDrivers, folder, odbcinst_system_file_name(NameBuffer));
  std::memset(FolderBuffer, 0, sizeof FolderBuffer);
  std::memset(NameBuffer, 0, sizeof NameBuffer);
  Keep(folder, odbcinst_user_file_path(FolderBuffer));
  Join(files.userDrivers, folder, odbcinst_user_file_name(NameBuffer));
  // Whatever those calls left, every name stays terminated.
  files.userDataSources[kOdbcPathBytes - 1] = '\0';
  files.systemDataSources[kOdbcPathBytes - 1] = '\0';
}

const bool kOdbcPlacesAreFiles = true;

bool OdbcPlaceExists(const char* place) { return access(place, F_OK) == 0; }

}  // namespace valkoris
