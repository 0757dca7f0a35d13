// Ends with an exception that nothing handles, after the process guard of
// every program (or without it, for comparison):
//   crash_probe.exe access|trap [unguarded]
// The guard must end the process at once with the exception code as its
// status, with nothing printed and no debugger started.

#include <cstdio>
#include <cstring>

#include <windows.h>

#include "common/process_guard.h"

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fputs("usage: crash_probe.exe access|trap [unguarded]\n", stderr);
    return 2;
  }
  if (argc < 3 || std::strcmp(argv[2], "unguarded") != 0) {
    valkoris::ProtectProcess();
  }
  if (std::strcmp(argv[1], "trap") == 0) {
    __builtin_trap();
  }
  RaiseException(EXCEPTION_ACCESS_VIOLATION, 0, 0, nullptr);
  return 0;
}
