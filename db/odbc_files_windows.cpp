// The places the Windows driver manager reads its data sources and drivers
// from: registry keys, where unixODBC has files.

#include <cstring>

#include <windows.h>

#include "common/bounded_copy.h"
#include "db/odbc_files.h"

namespace valkoris {

namespace {

constexpr char kUser[] = "HKEY_CURRENT_USER\\";
constexpr char kMachine[] = "HKEY_LOCAL_MACHINE\\";

}  // namespace

const bool kOdbcPlacesAreFiles = false;

void FindOdbcFiles(OdbcFiles& files) {
  CopyBounded(files.userDataSources, sizeof files.userDataSources,
              "HKEY_CURRENT_USER\\Software\\ODBC\\ODBC.INI");
  CopyBounded(files.systemDataSources, sizeof files.systemDataSources,
              "HKEY_LOCAL_MACHINE\\Software\\ODBC\\ODBC.INI");
  CopyBounded(files.systemDrivers, sizeof files.systemDrivers,
              "HKEY_LOCAL_MACHINE\\Software\\ODBC\\ODBCINST.INI");
  CopyBounded(files.userDrivers, sizeof files.userDrivers,
              "HKEY_CURRENT_USER\\Software\\ODBC\\ODBCINST.INI");
}

bool OdbcPlaceExists(const char* place) {
  HKEY root = nullptr;
  const char* path = nullptr;
  if (std::strncmp(place, kUser, sizeof kUser - 1) == 0) {
    root = HKEY_CURRENT_USER;
    path = place + sizeof kUser - 1;
  } else if (std::strncmp(place, kMachine, sizeof kMachine - 1) == 0) {
    root = HKEY_LOCAL_MACHINE;
    path = place + sizeof kMachine - 1;
  } else {
    return false;
  }
  HKEY key = nullptr;
  if (RegOpenKeyExA(root, path, 0, KEY_READ, &key) != ERROR_SUCCESS) {
    return false;
  }
  RegCloseKey(key);
  return true;
}

}  // namespace valkoris
