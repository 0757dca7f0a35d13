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

// The longest name of a file in a folder, in UTF-16 units with its
// terminating zero.
constexpr std::size_t kNameUnits = 256;

wchar_t Target[kPathUnits];
HANDLE File = INVALID_HANDLE_VALUE;
DWORD WriteFailure = 0;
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

bool IsOutputFolder(const char* path) {
  static wchar_t wide[kPathUnits];
  if (!Widen(path, wide)) {
    return false;
  }
  const DWORD attributes = GetFileAttributesW(wide);
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

// A folder or a device (NUL, CON, COM1, a pipe) is never replaced.
const char* OutputKindRefusal(const char* path) {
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

bool BeginReplacement(const char* path, char* error, std::size_t errorSize) {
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
  // NAME is cut to what the name limit leaves room for, never between the
  // two halves of a character.
  const wchar_t* name = Target;
  for (const wchar_t* at = Target; *at != L'\0'; ++at) {
    if (*at == L'\\' || *at == L'/' || (*at == L':' && at == Target + 1)) {
      name = at + 1;
    }
  }
  const int folderLength = static_cast<int>(name - Target);
  wchar_t suffix[32];
  File = INVALID_HANDLE_VALUE;
  WriteFailure = ERROR_FILE_EXISTS;
  for (unsigned attempt = 0; attempt < 100 && File == INVALID_HANDLE_VALUE; ++attempt) {
    const int suffixLength =
        std::swprintf(suffix, sizeof suffix / sizeof suffix[0], L".%lu.%u",
                      static_cast<unsigned long>(GetCurrentProcessId()), attempt);
    std::size_t kept = wcsnlen(name, kNameUnits - 2 - static_cast<std::size_t>(suffixLength));
    if (kept > 0 && name[kept] != L'\0' && name[kept - 1] >= 0xD800 && name[kept - 1] <= 0xDBFF) {
      --kept;
    }
    const int made = std::swprintf(Temporary, kPathUnits, L"%.*ls.%.*ls%ls", folderLength, Target,
                                   static_cast<int>(kept), name, suffix);
    if (made < 0) {
      std::snprintf(error, errorSize, "%s not written: the file name is too long", path);
      return false;
    }
    File = CreateFileW(Temporary, GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL,
                       nullptr);
    WriteFailure = GetLastError();
    if (File == INVALID_HANDLE_VALUE && WriteFailure != ERROR_FILE_EXISTS) {
      break;
    }
  }
  if (File == INVALID_HANDLE_VALUE) {
    std::snprintf(error, errorSize, "%s not written: %s", path, SystemErrorText(WriteFailure));
    return false;
  }
  WriteFailure = 0;
  InterlockedExchange(&TemporaryExists, 1);
  SetConsoleCtrlHandler(RemoveTemporary, TRUE);
  return true;
}

bool WriteReplacement(const char* text, std::size_t length) {
  while (WriteFailure == 0 && length > 0) {
    const DWORD chunk = length > (1u << 30) ? (1u << 30) : static_cast<DWORD>(length);
    DWORD wrote = 0;
    if (!WriteFile(File, text, chunk, &wrote, nullptr) || wrote == 0) {
      WriteFailure = GetLastError();
      if (WriteFailure == 0) {
        WriteFailure = ERROR_WRITE_FAULT;
      }
      break;
    }
    text += wrote;
    length -= wrote;
  }
  return WriteFailure == 0;
}

bool FinishReplacement(const char* path, bool complete, char* error, std::size_t errorSize) {
  bool written = complete && WriteFailure == 0 && File != INVALID_HANDLE_VALUE;
  if (written && !FlushFileBuffers(File)) {
    written = false;
    WriteFailure = GetLastError();
  }
  if (File != INVALID_HANDLE_VALUE && !CloseHandle(File) && written) {
    written = false;
    WriteFailure = GetLastError();
  }
  File = INVALID_HANDLE_VALUE;
  if (written && !Replace()) {
    written = false;
    WriteFailure = GetLastError();
  }
  if (InterlockedExchange(&TemporaryExists, 0) != 0 && !written) {
    DeleteFileW(Temporary);
  }
  SetConsoleCtrlHandler(RemoveTemporary, FALSE);
  if (!written && WriteFailure != 0) {
    std::snprintf(error, errorSize, "%s not written: %s", path, SystemErrorText(WriteFailure));
  } else if (!written) {
    std::snprintf(error, errorSize, "%s not written: out of memory for the output", path);
  }
  return written;
}

}  // namespace valkoris
