// check_valkoris: the valkoris check for monitoring systems, schedulers and
// fleets (monitor/monitor_run.h).
#include <cerrno>

#include <fcntl.h>
#include <unistd.h>

#include "common/process_guard.h"
#include "monitor/monitor_run.h"

#ifndef VALKORIS_VALUE_KEY_FILE
#error "VALKORIS_VALUE_KEY_FILE names the key file and is set by the build"
#endif
#ifndef VALKORIS_VERSION
#error "VALKORIS_VERSION is set by the build"
#endif

namespace {

// A standard descriptor that is closed at the start gets /dev/null, so that
// no pipe or file the run opens takes its number. Returns true when
// standard output was closed.
bool OpenClosedStandardDescriptors() {
  bool outputClosed = false;
  for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
    if (fcntl(fd, F_GETFD) == -1 && errno == EBADF) {
      outputClosed = outputClosed || fd == STDOUT_FILENO;
      if (open("/dev/null", fd == STDIN_FILENO ? O_RDONLY : O_WRONLY) != fd) {
        _exit(3);
      }
    }
  }
  return outputClosed;
}

}  // namespace

int main(int argc, char** argv) {
  valkoris::ProtectProcess();
  const bool outputClosed = OpenClosedStandardDescriptors();
  return valkoris::MonitorRun(argc, argv, VALKORIS_VALUE_KEY_FILE, VALKORIS_VERSION, outputClosed);
}
