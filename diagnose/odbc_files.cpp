#include "diagnose/odbc_files.h"

#include <cstdio>
#include <cstring>

#include <odbcinst.h>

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

namespace valkoris::diagnose {

namespace {

// The driver manager reads a data source file through its configuration
// mode and the name "ODBC.INI", and a driver through "ODBCINST.INI".
constexpr const char kDataSourceList[] = "ODBC.INI";
constexpr const char kDriverList[] = "ODBCINST.INI";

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

UWORD ModeOf(DataSourceFile file) {
  return file == DataSourceFile::kUser ? ODBC_USER_DSN : ODBC_SYSTEM_DSN;
}

void Clear(char* out, int outSize) {
  if (outSize > 0) {
    std::memset(out, 0, static_cast<std::size_t>(outSize));
  }
}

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

int ReadDataSourceEntry(DataSourceFile file, const char* section, const char* entry, char* out,
                        int outSize) {
  Clear(out, outSize);
  SQLSetConfigMode(ModeOf(file));
  SQLGetPrivateProfileString(section, entry, "", out, outSize, kDataSourceList);
  SQLSetConfigMode(ODBC_BOTH_DSN);
  out[outSize - 1] = '\0';
  return static_cast<int>(std::strlen(out));
}

bool HasDataSourceSection(DataSourceFile file, const char* section) {
  char entries[4096];
  Clear(entries, sizeof entries);
  SQLSetConfigMode(ModeOf(file));
  SQLGetPrivateProfileString(section, nullptr, "", entries, sizeof entries, kDataSourceList);
  SQLSetConfigMode(ODBC_BOTH_DSN);
  return entries[0] != '\0';
}

void ListDataSourceSections(DataSourceFile file, char* out, int outSize) {
  Clear(out, outSize);
  SQLSetConfigMode(ModeOf(file));
  SQLGetPrivateProfileString(nullptr, nullptr, "", out, outSize - 2, kDataSourceList);
  SQLSetConfigMode(ODBC_BOTH_DSN);
}

int ReadDriverEntry(const char* driver, const char* entry, char* out, int outSize) {
  Clear(out, outSize);
  SQLGetPrivateProfileString(driver, entry, "", out, outSize, kDriverList);
  out[outSize - 1] = '\0';
  return static_cast<int>(std::strlen(out));
}

void ListDrivers(char* out, int outSize) {
  Clear(out, outSize);
  SQLGetInstalledDrivers(out, static_cast<WORD>(outSize - 2), nullptr);
}

}  // namespace valkoris::diagnose
