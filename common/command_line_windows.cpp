#include "common/command_line.h"

#include <cstddef>

#include <windows.h>

#include <shellapi.h>

namespace valkoris {

namespace {

// A command line has at most 32767 UTF-16 units, so at most half as many
// arguments; each unit becomes at most three bytes of UTF-8 (a surrogate
// pair, two units, becomes four), and each argument a terminating zero.
constexpr std::size_t kMaxCommandLineUnits = 32768;
constexpr std::size_t kMaxArguments = kMaxCommandLineUnits / 2 + 1;
constexpr std::size_t kArgumentBytes = 4 * kMaxCommandLineUnits;

char ArgumentText[kArgumentBytes];
char* Arguments[kMaxArguments + 1];

}  // namespace

void TakeCommandLine(int* argc, char*** argv) {
  int count = 0;
  wchar_t** wide = CommandLineToArgvW(GetCommandLineW(), &count);
  if (wide == nullptr) {
    return;
  }
  std::size_t used = 0;
  bool fits = count >= 0 && static_cast<std::size_t>(count) <= kMaxArguments;
  for (int i = 0; fits && i < count; ++i) {
    const int room = static_cast<int>(kArgumentBytes - used);
    const int written =
        WideCharToMultiByte(CP_UTF8, 0, wide[i], -1, ArgumentText + used, room, nullptr, nullptr);
    if (written <= 0) {
      fits = false;
      break;
    }
    Arguments[i] = ArgumentText + used;
    used += static_cast<std::size_t>(written);
  }
  LocalFree(wide);
  if (!fits) {
    return;
  }
  Arguments[count] = nullptr;
  *argc = count;
  *argv = Arguments;
}

}  // namespace valkoris
