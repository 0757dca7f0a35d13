// The value typed at a console on Windows: echo off through the console
// mode, given back by a control handler when Ctrl+C, Ctrl+Break or closing
// the console ends the prompt. The line is read as UTF-16 and taken as
// UTF-8, the bytes a POSIX terminal gives.

#include "encrypt/terminal.h"

#include <cstdio>

#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include "common/secure_wipe.h"

namespace valkoris {

namespace {

// The caller's buffer of the value, and the console's mode while echo is
// off, for the control handler.
char* Value = nullptr;
HANDLE Console = INVALID_HANDLE_VALUE;
DWORD SavedMode = 0;
volatile LONG ConsoleQuiet = 0;

// Runs on a thread of its own; the default handler that comes next ends
// the process.
BOOL WINAPI RestoreOnEnd(DWORD) {
  if (InterlockedExchange(&ConsoleQuiet, 0) != 0) {
    SetConsoleMode(Console, SavedMode);
    std::fputs("\n", stderr);
  }
  SecureWipe(Value, kInputBufferBytes);
  return FALSE;
}

// The one line typed, up to its Enter; what does not fit is read and
// dropped, and refused.
InputProblem ReadConsoleValue(std::size_t* length) {
  wchar_t typed[kInputBufferBytes];
  DWORD kept = 0;
  bool fits = true;
  bool ended = false;
  while (!ended) {
    wchar_t chunk[64];
    DWORD got = 0;
    if (!ReadConsoleW(Console, chunk, sizeof chunk / sizeof chunk[0], &got, nullptr)) {
      SecureWipe(chunk, sizeof chunk);
      SecureWipe(typed, sizeof typed);
      SecureWipe(Value, kInputBufferBytes);
      return InputProblem::kReadError;
    }
    ended = got == 0;
    for (DWORD i = 0; i < got && !ended; ++i) {
      if (chunk[i] == L'\n') {
        ended = true;
      } else if (kept + 1 < kInputBufferBytes) {
        typed[kept++] = chunk[i];
      } else {
        fits = false;
      }
    }
    SecureWipe(chunk, sizeof chunk);
  }
  // The CR of the Enter stays; the value's line rule drops it.
  int bytes = 0;
  if (fits && kept > 0) {
    bytes = WideCharToMultiByte(CP_UTF8, 0, typed, static_cast<int>(kept), Value,
                                static_cast<int>(kInputBufferBytes - 1), nullptr, nullptr);
    fits = bytes > 0;
  }
  SecureWipe(typed, sizeof typed);
  const std::size_t size = fits ? static_cast<std::size_t>(bytes) : kInputBufferBytes;
  return TakeValueLine(Value, kInputBufferBytes, size, length);
}

}  // namespace

InputProblem ReadStandardInputValue(char* value, std::size_t* length) {
  Value = value;
  Console = GetStdHandle(STD_INPUT_HANDLE);
  if (!GetConsoleMode(Console, &SavedMode)) {
    // A pipe or a file: its bytes as they are, CR and Ctrl-Z included.
    _setmode(0, _O_BINARY);
    return ReadValueStream(0, Value, length);
  }
  SetConsoleCtrlHandler(RestoreOnEnd, TRUE);
  InterlockedExchange(&ConsoleQuiet, 1);
  SetConsoleMode(Console, (SavedMode & ~static_cast<DWORD>(ENABLE_ECHO_INPUT)) | ENABLE_LINE_INPUT |
                              ENABLE_PROCESSED_INPUT);
  std::fprintf(stderr, "Value: ");
  const InputProblem problem = ReadConsoleValue(length);
  if (InterlockedExchange(&ConsoleQuiet, 0) != 0) {
    SetConsoleMode(Console, SavedMode);
  }
  SetConsoleCtrlHandler(RestoreOnEnd, FALSE);
  std::fprintf(stderr, "\n");
  return problem;
}

}  // namespace valkoris
