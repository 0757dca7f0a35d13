#include "monitor/output_file.h"
#include "monitor/output_file_system.h"

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include "common/descriptor_io.h"

namespace valkoris {

namespace {

// The signals that end the program without its own cleanup, and that a
// scheduler or an operator sends to a check that takes too long.
constexpr int kEndingSignals[] = {SIGTERM, SIGINT, SIGHUP};
constexpr std::size_t kEndingSignalCount = sizeof kEndingSignals / sizeof kEndingSignals[0];

// The new file's name, complete before TemporaryExists is set, so that the
// signal handler only ever reads a finished path.
char Temporary[PATH_MAX];
volatile sig_atomic_t TemporaryExists = 0;
struct sigaction Previous[kEndingSignalCount];
bool Watched[kEndingSignalCount];

extern "C" void RemoveTemporaryAndEnd(int signal) {
  if (TemporaryExists != 0) {
    unlink(Temporary);
    TemporaryExists = 0;
  }
  // The signal's own action: it ends the program once this handler
  // returns, with the status a caller expects of that signal.
  struct sigaction action = {};
  action.sa_handler = SIG_DFL;
  sigemptyset(&action.sa_mask);
  sigaction(signal, &action, nullptr);
  raise(signal);
}

void EndingSignals(sigset_t& set) {
  sigemptyset(&set);
  for (int signal : kEndingSignals) {
    sigaddset(&set, signal);
  }
}

// With the signals blocked: the handler for each signal that is not
// ignored (a check started under nohup keeps ignoring SIGHUP).
void WatchEndingSignals() {
  struct sigaction action = {};
  action.sa_handler = RemoveTemporaryAndEnd;
  sigemptyset(&action.sa_mask);
  EndingSignals(action.sa_mask);
  for (std::size_t i = 0; i < kEndingSignalCount; ++i) {
    Watched[i] = sigaction(kEndingSignals[i], nullptr, &Previous[i]) == 0 &&
                 Previous[i].sa_handler != SIG_IGN &&
                 sigaction(kEndingSignals[i], &action, nullptr) == 0;
  }
}

// With the signals blocked: the actions as they were.
void UnwatchEndingSignals() {
  for (std::size_t i = 0; i < kEndingSignalCount; ++i) {
    if (Watched[i]) {
      sigaction(kEndingSignals[i], &Previous[i], nullptr);
      Watched[i] = false;
    }
  }
}

const char* KindWords(mode_t mode) {
  if (S_ISCHR(mode)) {
    return "a character device";
  }
  if (S_ISBLK(mode)) {
    return "a block device";
  }
  if (S_ISFIFO(mode)) {
    return "a FIFO";
  }
  if (S_ISSOCK(mode)) {
    return "a socket";
  }
  if (S_ISDIR(mode)) {
    return "a folder";
  }
  return "a file of another kind";
}

}  // namespace

const char* OutputTargetRefusal(const char* path) {
  static char words[96];
  struct stat info;
  if (lstat(path, &info) != 0 || S_ISREG(info.st_mode)) {
    return nullptr;  // nothing there, or what the write then finds and says
  }
  if (S_ISLNK(info.st_mode)) {
    // /dev/stdout and its kin link to a descriptor of the program through
    // /proc: what that descriptor is changes from run to run, and the link
    // belongs to the system.
    char target[16];
    const ssize_t got = readlink(path, target, sizeof target);
    if (got >= 6 && std::memcmp(target, "/proc/", 6) == 0) {
      return "links into /proc, not to a regular file";
    }
    if (stat(path, &info) != 0 || S_ISREG(info.st_mode)) {
      return nullptr;  // a link to nothing, or to a regular file
    }
    std::snprintf(words, sizeof words, "links to %s, not to a regular file",
                  KindWords(info.st_mode));
    return words;
  }
  std::snprintf(words, sizeof words, "is %s, not a regular file", KindWords(info.st_mode));
  return words;
}

bool ReplaceOutputFile(const char* text, std::size_t length, const char* path, char* error,
                       std::size_t errorSize) {
  // ".NAME.XXXXXX" in the same folder: the same file system, so the rename
  // replaces the file in one step, and a name that collectors reading
  // "*.prom" pass over.
  const char* slash = std::strrchr(path, '/');
  const std::size_t folderLength =
      slash == nullptr ? 0 : static_cast<std::size_t>(slash - path + 1);
  const char* name = path + folderLength;
  sigset_t ending;
  sigset_t previousMask;
  EndingSignals(ending);
  sigprocmask(SIG_BLOCK, &ending, &previousMask);
  const int made = std::snprintf(Temporary, sizeof Temporary, "%.*s.%s.XXXXXX",
                                 static_cast<int>(folderLength), path, name);
  if (made < 0 || static_cast<std::size_t>(made) >= sizeof Temporary) {
    sigprocmask(SIG_SETMASK, &previousMask, nullptr);
    std::snprintf(error, errorSize, "%s not written: the file name is too long", path);
    return false;
  }
  WatchEndingSignals();
  const int fd = mkstemp(Temporary);
  int failure = errno;
  TemporaryExists = fd >= 0 ? 1 : 0;
  sigprocmask(SIG_SETMASK, &previousMask, nullptr);
  bool written = false;
  if (fd >= 0) {
    const mode_t mask = umask(0);
    umask(mask);
    written = fchmod(fd, 0666 & ~mask) == 0 && WriteAll(fd, text, length);
    failure = errno;
    if (close(fd) != 0 && written) {
      written = false;
      failure = errno;
    }
  }
  // The rename or the removal, and the end of the watch, with the signals
  // held back: a signal that came meanwhile acts once the file is settled.
  sigprocmask(SIG_BLOCK, &ending, nullptr);
  if (written && rename(Temporary, path) != 0) {
    written = false;
    failure = errno;
  }
  if (!written && fd >= 0) {
    unlink(Temporary);
  }
  TemporaryExists = 0;
  UnwatchEndingSignals();
  sigprocmask(SIG_SETMASK, &previousMask, nullptr);
  if (!written) {
    std::snprintf(error, errorSize, "%s not written: %s", path, std::strerror(failure));
    return false;
  }
  return true;
}

}  // namespace valkoris
