// Opening a file that the programs read, on Windows: the path is UTF-8 (the
// programs take their arguments from the wide command line) and is opened
// with the wide API; only a disk file is accepted.

#include "config/regular_file.h"

#include <cstddef>
#include <cstdint>

#include <fcntl.h>
#include <io.h>
#include <windows.h>

namespace valkoris {

namespace {

// The longest path Windows takes, in UTF-16 units with its terminating zero.
constexpr std::size_t kPathUnits = 32768;

FileOpenResult Failed(DWORD error, const wchar_t* path, int* systemError) {
  if (systemError != nullptr) {
    *systemError = static_cast<int>(error);
  }
  switch (error) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_NAME:
    case ERROR_INVALID_DRIVE:
    case ERROR_BAD_NETPATH:
    case ERROR_BAD_NET_NAME:
    case ERROR_DIRECTORY:
      return FileOpenResult::kMissing;
    case ERROR_ACCESS_DENIED: {
      // A folder cannot be opened as a file: Windows calls that access
      // denied, where POSIX systems open it and say it is no regular file.
      const DWORD attributes = GetFileAttributesW(path);
      if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
        return FileOpenResult::kNotRegular;
      }
      return FileOpenResult::kNoPermission;
    }
    default:
      return FileOpenResult::kFailed;
  }
}

}  // namespace

FileOpenResult OpenRegularFile(const char* path, int* fd, struct stat* info, int* systemError) {
  *fd = -1;
  if (systemError != nullptr) {
    *systemError = 0;
  }
  // A path that is no UTF-8, or too long, names no file that can exist.
  wchar_t wide[kPathUnits];
  if (MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, path, -1, wide,
                          static_cast<int>(kPathUnits)) == 0) {
    if (systemError != nullptr) {
      *systemError = static_cast<int>(GetLastError());
    }
    return FileOpenResult::kMissing;
  }
  // Others may go on reading, writing and renaming the file, as on POSIX
  // systems.
  const HANDLE handle =
      CreateFileW(wide, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                  nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    return Failed(GetLastError(), wide, systemError);
  }
  // A pipe, a console or a device (NUL, COM1) is refused like a FIFO.
  BY_HANDLE_FILE_INFORMATION facts;
  if (GetFileType(handle) != FILE_TYPE_DISK || !GetFileInformationByHandle(handle, &facts) ||
      (facts.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
    CloseHandle(handle);
    return FileOpenResult::kNotRegular;
  }
  // Binary: the readers apply the format's own text rules.
  const int opened =
      _open_osfhandle(reinterpret_cast<std::intptr_t>(handle), _O_RDONLY | _O_BINARY);
  if (opened < 0) {
    const DWORD error = GetLastError();
    CloseHandle(handle);
    return Failed(error, wide, systemError);
  }
  if (info != nullptr && fstat(opened, info) != 0) {
    const DWORD error = GetLastError();
    _close(opened);
    return Failed(error, wide, systemError);
  }
  *fd = opened;
  return FileOpenResult::kOpened;
}

}  // namespace valkoris
