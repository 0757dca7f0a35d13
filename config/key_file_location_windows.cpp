#include "config/key_file_location.h"

#include <cstddef>
#include <cstring>

#include <windows.h>

#include <knownfolders.h>
#include <shlobj.h>

namespace valkoris {

namespace {

constexpr char kKeyFileInFolder[] = "\\VALKORIS\\valuekey";
// A folder path has at most 32767 UTF-16 units, three bytes of UTF-8 each.
constexpr std::size_t kPathBytes = 3 * 32768 + sizeof kKeyFileInFolder;

char KeyFilePath[kPathBytes];

}  // namespace

const char* InstalledKeyFile(const char* built) {
  if (built[0] != '\0') {
    return built;
  }
  // When the folder cannot be found, the path stays empty: the key file is
  // then "not readable", as a missing one is.
  KeyFilePath[0] = '\0';
  wchar_t* folder = nullptr;
  if (SHGetKnownFolderPath(FOLDERID_ProgramData, 0, nullptr, &folder) == S_OK) {
    const int room = static_cast<int>(kPathBytes - sizeof kKeyFileInFolder);
    const int written =
        WideCharToMultiByte(CP_UTF8, 0, folder, -1, KeyFilePath, room, nullptr, nullptr);
    if (written > 0) {
      std::memcpy(KeyFilePath + written - 1, kKeyFileInFolder, sizeof kKeyFileInFolder);
    } else {
      KeyFilePath[0] = '\0';
    }
  }
  CoTaskMemFree(folder);
  return KeyFilePath;
}

}  // namespace valkoris
