// A file's identity on Windows: the serial number of its volume and its
// file index, which every name of the file shares (either case, either
// slash, a hard link).

#include "config/file_identity.h"

#include <cstddef>

#include <io.h>
#include <windows.h>

namespace valkoris {

namespace {

// The longest path Windows takes, in UTF-16 units with its terminating zero.
constexpr std::size_t kPathUnits = 32768;

FileIdentity OfHandle(HANDLE handle) {
  BY_HANDLE_FILE_INFORMATION info;
  if (handle == INVALID_HANDLE_VALUE || !GetFileInformationByHandle(handle, &info)) {
    return FileIdentity{};
  }
  FileIdentity identity = {};
  identity.known = true;
  identity.volume = info.dwVolumeSerialNumber;
  identity.indexHigh = info.nFileIndexHigh;
  identity.indexLow = info.nFileIndexLow;
  return identity;
}

}  // namespace

const char kSameFileWords[] = "the same volume and file index";

FileIdentity IdentityOfPath(const char* path, LinkIdentity link) {
  static wchar_t wide[kPathUnits];
  if (MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, path, -1, wide,
                          static_cast<int>(kPathUnits)) == 0) {
    return FileIdentity{};
  }
  // A folder opens only with backup semantics; a reparse point (a link) is
  // opened itself when its own identity is asked for.
  DWORD flags = FILE_FLAG_BACKUP_SEMANTICS;
  if (link == LinkIdentity::kOwn) {
    flags |= FILE_FLAG_OPEN_REPARSE_POINT;
  }
  const HANDLE handle = CreateFileW(wide, FILE_READ_ATTRIBUTES,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                    OPEN_EXISTING, flags, nullptr);
  const FileIdentity identity = OfHandle(handle);
  if (handle != INVALID_HANDLE_VALUE) {
    CloseHandle(handle);
  }
  return identity;
}

FileIdentity IdentityOfOpenFile(int fd) {
  return OfHandle(reinterpret_cast<HANDLE>(_get_osfhandle(fd)));
}

}  // namespace valkoris
