#include "common/standard_descriptors.h"

#include <cstdint>
#include <cstdlib>

#include <fcntl.h>
#include <io.h>
#include <windows.h>

namespace valkoris {

namespace {

// A descriptor the C library did not open at the start, because the process
// was given no handle for it (a closed one shows as -1, a missing console as
// -2) or a null one.
bool IsClosed(int fd) {
  const std::intptr_t handle = _get_osfhandle(fd);
  return handle == -1 || handle == -2 || handle == 0;
}

}  // namespace

bool OpenClosedStandardDescriptors(int failureStatus) {
  static const DWORD kStandardHandles[] = {STD_INPUT_HANDLE, STD_OUTPUT_HANDLE, STD_ERROR_HANDLE};
  bool outputClosed = false;
  for (int fd = 0; fd <= 2; ++fd) {
    if (!IsClosed(fd)) {
      continue;
    }
    outputClosed = outputClosed || fd == 1;
    const int null = _open("NUL", fd == 0 ? _O_RDONLY : _O_WRONLY);
    if (null < 0) {
      _exit(failureStatus);
    }
    if (null != fd) {
      if (_dup2(null, fd) != 0) {
        _exit(failureStatus);
      }
      _close(null);
    }
    SetStdHandle(kStandardHandles[fd], reinterpret_cast<HANDLE>(_get_osfhandle(fd)));
  }
  return outputClosed;
}

}  // namespace valkoris
