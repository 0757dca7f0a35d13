#include "config/key_file_location.h"

#include <cstddef>
#include <cstring>

#include <windows.h>

#include <knownfolders.h>
#include <shlobj.h>

#include "common/bounded_copy.h"
#include "config/key_file_location_windows.h"

namespace valkoris {

namespace {

constexpr char kKeyFileInFolder[] = "\\VALKORIS\\valuekey";
// A folder path has at most 32767 UTF-16 units, three bytes of UTF-8 each.
constexpr std::size_t kPathBytes = 3 * 32768 + sizeof kKeyFileInFolder;

char KeyFilePath[kPathBytes];

}  // namespace

const char* KeyFileInFolder(const wchar_t* folder) {
  const int room = static_cast<int>(kPathBytes - sizeof kKeyFileInFolder);
  const int written = folder == nullptr
                          ? 0
                          : WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, folder, -1,
                                                KeyFilePath, room, nullptr, nullptr);
  if (written > 0) {
    std::memcpy(KeyFilePath + written - 1, kKeyFileInFolder, sizeof kKeyFileInFolder);
  } else {
    CopyBounded(KeyFilePath, sizeof KeyFilePath, kKeyFileFolderNotFound);
  }
  return KeyFilePath;
}

const char* InstalledKeyFile(const char* built) {
  if (built[0] != '\0') {
    return built;
  }
  wchar_t* folder = nullptr;
  const bool found = SHGetKnownFolderPath(FOLDERID_ProgramData, 0, nullptr, &folder) == S_OK;
  const char* path = KeyFileInFolder(found ? folder : nullptr);
  CoTaskMemFree(folder);
  return path;
}

}  // namespace valkoris
