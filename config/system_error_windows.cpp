#include <cstdio>
#include <cstdlib>

#include <windows.h>

#include "config/system_error.h"

namespace valkoris {

namespace {

char ErrorText[512];

}  // namespace

// The error numbers of the file results are Windows' own (GetLastError),
// and so is their text, in English where the system has it.
const char* SystemErrorText(int error) {
  const DWORD flags = FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS;
  DWORD length = FormatMessageA(flags, nullptr, static_cast<DWORD>(error),
                                MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US), ErrorText,
                                sizeof ErrorText, nullptr);
  if (length == 0) {
    length = FormatMessageA(flags, nullptr, static_cast<DWORD>(error), 0, ErrorText,
                            sizeof ErrorText, nullptr);
  }
  // The system's text ends with a line end and often a full stop.
  while (length > 0 && (ErrorText[length - 1] == '\n' || ErrorText[length - 1] == '\r' ||
                        ErrorText[length - 1] == '.' || ErrorText[length - 1] == ' ')) {
    --length;
  }
  if (length == 0) {
    std::snprintf(ErrorText, sizeof ErrorText, "Windows error %d", error);
  } else {
    ErrorText[length] = '\0';
  }
  return ErrorText;
}

// The C library keeps the Windows error of a failed read in _doserrno; a
// read it refused itself (a bad descriptor) has none.
int LastReadError() { return _doserrno != 0 ? static_cast<int>(_doserrno) : ERROR_READ_FAULT; }

bool IsAccessDenied(int error) { return error == ERROR_ACCESS_DENIED; }

}  // namespace valkoris
