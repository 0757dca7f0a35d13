#include <cerrno>
#include <cstdio>

#include <fcntl.h>
#include <unistd.h>

#include "check/check_run.h"
#include "check/exit_status.h"
#include "common/process_guard.h"

#ifndef VALKORIS_VALUE_KEY_FILE
#error "VALKORIS_VALUE_KEY_FILE names the key file and is set by the build"
#endif

namespace {

// A standard descriptor that is closed at the start gets /dev/null, so that
// no file or connection the run opens takes its number and receives what is
// printed. Returns true when standard output was closed.
bool OpenClosedStandardDescriptors() {
  bool outputClosed = false;
  for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
    if (fcntl(fd, F_GETFD) == -1 && errno == EBADF) {
      outputClosed = outputClosed || fd == STDOUT_FILENO;
      if (open("/dev/null", fd == STDIN_FILENO ? O_RDONLY : O_WRONLY) != fd) {
        _exit(valkoris::kExitUsageOrConnect);
      }
    }
  }
  return outputClosed;
}

}  // namespace

int main(int argc, char** argv) {
  const bool outputClosed = OpenClosedStandardDescriptors();
  valkoris::ProtectProcess();
  const int status = valkoris::CheckRun(argc, argv, VALKORIS_VALUE_KEY_FILE);
  // The status stays the check's result, which is what calling scripts
  // test; a lost output is told on standard error.
  if (std::fflush(stdout) != 0 || std::ferror(stdout) || outputClosed) {
    std::fputs("ERROR: Ausgabe nicht geschrieben\n", stderr);
  }
  return status;
}
