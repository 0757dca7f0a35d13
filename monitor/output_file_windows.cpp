// The output file on Windows: the path is UTF-8 (the program takes its
// arguments from the wide command line), the new file is written beside the
// target and replaces it in one step with ReplaceFileW, which keeps the
// target's access list, or MoveFileExW when there is no target yet.

#include "monitor/output_file.h"
#include "monitor/output_file_system.h"

#include <cstdio>
#include <cstring>
#include <cwchar>

#include <windows.h>

#include "config/system_error.h"

namespace valkoris {

namespace {

// The longest path Windows takes, in UTF-16 units with its terminating zero.
constexpr std::size_t kPathUnits = 32768;

wchar_t Target[kPathUnits];
// The new file's name, complete before TemporaryExists is set, so that the
// console handler only ever reads a finished path.
wchar_t Temporary[kPathUnits];
volatile LONG TemporaryExists = 0;

// Ctrl+C, Ctrl+Break or the console's closing before the replacement: the
// new file goes, and the program ends as it would have.
BOOL WINAPI RemoveTemporary(DWORD) {
  if (InterlockedExchange(&TemporaryExists, 0) != 0) {
    DeleteFileW(Temporary);
  }
  return FALSE;
}

bool Widen(const char* path, wchar_t* wide) {
  return MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, path, -1, wide,
                             static_cast<int>(kPathUnits)) != 0;
}

bool WriteWhole(HANDLE file, const char* text, std::size_t length) {
  while (length > 0) {
    const DWORD chunk = length > (1u << 30) ? (1u << 30) : static_cast<DWORD>(length);
    DWORD wrote = 0;
    if (!WriteFile(file, text, chunk, &wrote, nullptr) || wrote == 0) {
      return false;
    }
    text += wrote;
    length -= wrote;
  }
  return true;
}

// The new file's replacement of the target, in one step and written through.
bool Replace() {
  if (ReplaceFileW(Target, Temporary, nullptr, REPLACEFILE_IGNORE_MERGE_ERRORS, nullptr, nullptr)) {
    return true;
  }
  const DWORD error = GetLastError();
  if (error != ERROR_FILE_NOT_FOUND && GetFileAttributesW(Target) != INVALID_FILE_ATTRIBUTES) {
    SetLastError(error);
    return false;
  }
  // No target yet (or gone meanwhile): the new file takes its name.
  return MoveFileExW(Temporary, Target, MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != 0;
}

}  // namespace

// A folder or a device (NUL, CON, COM1, a pipe) is never replaced.
const char* OutputTargetRefusal(const char* path) {
  if (!Widen(path, Target)) {
    return nullptr;  // what the write then finds and says
  }
  const DWORD attributes = GetFileAttributesW(Target);
  if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
    return "is a folder, not a regular file";
  }
  const HANDLE handle =
      CreateFileW(Target, 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                  OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    return nullptr;  // nothing there, or what the write then finds and says
  }
  const DWORD type = GetFileType(handle);
  CloseHandle(handle);
  if (type == FILE_TYPE_CHAR) {
    return "is a device, not a regular file";
  }
  if (type == FILE_TYPE_PIPE) {
    return "is a pipe, not a regular file";
  }
  return nullptr;
}

bool ReplaceOutputFile(const char* text, std::size_t length, const char* path, char* error,
                       std::size_t errorSize) {
  // The full path: the replacement takes no path relative to the current
  // folder everywhere.
  static wchar_t given[kPathUnits];
  if (!Widen(path, given)) {
    std::snprintf(error, errorSize, "%s not written: %s", path, SystemErrorText(GetLastError()));
    return false;
  }
  const DWORD full = GetFullPathNameW(given, static_cast<DWORD>(kPathUnits), Target, nullptr);
  if (full == 0 || full >= kPathUnits) {
    std::snprintf(error, errorSize, "%s not written: the file name is too long", path);
    return false;
  }
  // ".NAME.PID.N" in the same folder: the same volume, so the replacement
  // is one step, and a name that collectors reading "*.prom" pass over.
  const wchar_t* name = Target;
  for (const wchar_t* at = Target; *at != L'\0'; ++at) {
    if (*at == L'\\' || *at == L'/' || (*at == L':' && at == Target + 1)) {
      name = at + 1;
    }
  }
  const int folderLength = static_cast<int>(name - Target);
  HANDLE file = INVALID_HANDLE_VALUE;
  DWORD failure = ERROR_FILE_EXISTS;
  for (unsigned attempt = 0; attempt < 100 && file == INVALID_HANDLE_VALUE; ++attempt) {
    const int made = std::swprintf(Temporary, kPathUnits, L"%.*ls.%ls.%lu.%u", folderLength, Target,
                                   name, GetCurrentProcessId(), attempt);
    if (made < 0) {
      std::snprintf(error, errorSize, "%s not written: the file name is too long", path);
      return false;
    }
    file = CreateFileW(Temporary, GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL,
                       nullptr);
    failure = GetLastError();
    if (file == INVALID_HANDLE_VALUE && failure != ERROR_FILE_EXISTS) {
      break;
    }
  }
  bool written = false;
  if (file != INVALID_HANDLE_VALUE) {
    InterlockedExchange(&TemporaryExists, 1);
    SetConsoleCtrlHandler(RemoveTemporary, TRUE);
    written = WriteWhole(file, text, length) && FlushFileBuffers(file);
    failure = GetLastError();
    if (!CloseHandle(file) && written) {
      written = false;
      failure = GetLastError();
    }
    if (written && !Replace()) {
      written = false;
      failure = GetLastError();
    }
    if (InterlockedExchange(&TemporaryExists, 0) != 0 && !written) {
      DeleteFileW(Temporary);
    }
    SetConsoleCtrlHandler(RemoveTemporary, FALSE);
  }
  if (!written) {
    std::snprintf(error, errorSize, "%s not written: %s", path, SystemErrorText(failure));
    return false;
  }
  return true;
}

}  // namespace valkoris
