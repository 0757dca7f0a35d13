/* Runs one program of the Windows build and ends with its status, for the
 * shell suites that run under Wine.
 *
 *   status_launcher.exe PROGRAM [ARGUMENTS...]
 *
 * A Linux parent of a Wine process sees only the low byte of its 32-bit
 * exit status (and 1 where that byte is 0). This launcher, inside Wine,
 * reads the whole status with GetExitCodeProcess and
 *  - appends it, as a signed decimal number on a line of its own (ending
 *    in a line feed only), to the file VALKORIS_STATUS_LOG names, when
 *    that is set;
 *  - ends with the status the POSIX build gives for the same outcome: the
 *    status itself when it fits a byte, otherwise its low byte, where 0 and
 *    100 (which would read as success) become 98. That is the one rule by
 *    which a count's result becomes a status on POSIX systems, so the suites
 *    keep their expectations; the status log shows what Windows kept.
 * The program's arguments are passed on as the command line has them; the
 * standard handles are passed on as they are, a missing one stays missing.
 */
#include <stdio.h>
#include <stdlib.h>
#include <wchar.h>
#include <windows.h>

enum { kCommandUnits = 32768, kLauncherFailed = 125 };

static const wchar_t* AfterFirstArgument(const wchar_t* line) {
  if (*line == L'"') {
    ++line;
    while (*line != L'\0' && *line != L'"') ++line;
    if (*line == L'"') ++line;
  } else {
    while (*line != L'\0' && *line != L' ' && *line != L'\t') ++line;
  }
  while (*line == L' ' || *line == L'\t') ++line;
  return line;
}

static HANDLE Inherited(DWORD which) {
  const HANDLE handle = GetStdHandle(which);
  if (handle != NULL && handle != INVALID_HANDLE_VALUE) {
    SetHandleInformation(handle, HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT);
  }
  return handle;
}

static int PosixStatus(DWORD code) {
  const DWORD low = code & 0xFFu;
  if (code == low) return (int)code;
  return low == 0 || low == 100 ? 98 : (int)low;
}

int main(void) {
  static wchar_t command[kCommandUnits];
  const wchar_t* rest = AfterFirstArgument(GetCommandLineW());
  if (*rest == L'\0' || wcslen(rest) >= kCommandUnits) {
    fputs("usage: status_launcher.exe PROGRAM [ARGUMENTS...]\n", stderr);
    return kLauncherFailed;
  }
  wcscpy(command, rest);
  STARTUPINFOW startup;
  ZeroMemory(&startup, sizeof startup);
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = Inherited(STD_INPUT_HANDLE);
  startup.hStdOutput = Inherited(STD_OUTPUT_HANDLE);
  startup.hStdError = Inherited(STD_ERROR_HANDLE);
  PROCESS_INFORMATION process;
  if (!CreateProcessW(NULL, command, NULL, NULL, TRUE, 0, NULL, NULL, &startup, &process)) {
    fprintf(stderr, "status_launcher: cannot start the program (error %lu)\n", GetLastError());
    return kLauncherFailed;
  }
  CloseHandle(process.hThread);
  DWORD code = 0;
  if (WaitForSingleObject(process.hProcess, INFINITE) != WAIT_OBJECT_0 ||
      !GetExitCodeProcess(process.hProcess, &code)) {
    fprintf(stderr, "status_launcher: no status (error %lu)\n", GetLastError());
    return kLauncherFailed;
  }
  CloseHandle(process.hProcess);
  const char* log = getenv("VALKORIS_STATUS_LOG");
  if (log != NULL && log[0] != '\0') {
    FILE* file = fopen(log, "ab");
    if (file == NULL || fprintf(file, "%ld\n", (long)(LONG)code) < 0 || fclose(file) != 0) {
      fprintf(stderr, "status_launcher: cannot write %s\n", log);
      return kLauncherFailed;
    }
  }
  return PosixStatus(code);
}
