#include "monitor/output_file.h"
#include "monitor/output_file_system.h"

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <fcntl.h>
#include <linux/magic.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <unistd.h>

#include "common/descriptor_io.h"

namespace valkoris {

namespace {

// The signals that end the program without its own cleanup: those that a
// scheduler or an operator sends to a check that takes too long, and those
// whose default action ends a process that did not expect them.
constexpr int kEndingSignals[] = {SIGTERM, SIGINT,  SIGHUP,    SIGUSR1,
                                  SIGUSR2, SIGALRM, SIGVTALRM, SIGPROF};
constexpr std::size_t kEndingSignalCount = sizeof kEndingSignals / sizeof kEndingSignals[0];

// A new file's mode when there is none to keep: what the textfile collector,
// another account, needs to read it.
constexpr mode_t kNewFileMode = 0644;

// ".NAME.XXXXXX": the characters the temporary name adds to the target's.
constexpr std::size_t kTemporaryExtra = 8;

// The new file's name, complete before TemporaryExists is set, so that the
// signal handler only ever reads a finished path.
char Temporary[PATH_MAX];
volatile sig_atomic_t TemporaryExists = 0;
int TemporaryFd = -1;
int WriteFailure = 0;
mode_t TemporaryMode = kNewFileMode;
struct sigaction Previous[kEndingSignalCount];
bool Watched[kEndingSignalCount];
struct sigaction PreviousFileSize;
bool FileSizeWatched = false;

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
// ignored (a check started under nohup keeps ignoring SIGHUP), and a file
// size limit that fails the write (EFBIG) instead of ending the program.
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
  struct sigaction ignore = {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  FileSizeWatched = sigaction(SIGXFSZ, &ignore, &PreviousFileSize) == 0;
}

// With the signals blocked: the actions as they were.
void UnwatchEndingSignals() {
  for (std::size_t i = 0; i < kEndingSignalCount; ++i) {
    if (Watched[i]) {
      sigaction(kEndingSignals[i], &Previous[i], nullptr);
      Watched[i] = false;
    }
  }
  if (FileSizeWatched) {
    sigaction(SIGXFSZ, &PreviousFileSize, nullptr);
    FileSizeWatched = false;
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

// The system's own file systems, by where they are usually found: their
// files are the kernel's, and /dev/fd/N is a process's descriptor.
struct SystemFileSystem {
  unsigned long type;
  const char* place;
};
constexpr SystemFileSystem kSystemFileSystems[] = {
    {PROC_SUPER_MAGIC, "/proc"},
    {SYSFS_MAGIC, "/sys"},
    {CGROUP_SUPER_MAGIC, "/sys/fs/cgroup"},
    {CGROUP2_SUPER_MAGIC, "/sys/fs/cgroup"},
    {DEBUGFS_MAGIC, "/sys/kernel/debug"},
    {TRACEFS_MAGIC, "/sys/kernel/tracing"},
    {SECURITYFS_MAGIC, "/sys/kernel/security"},
    {DEVPTS_SUPER_MAGIC, "/dev/pts"},
};

// The system's file system that holds the folder of the name at path
// (length characters of it), or null: judged by the file system, so that
// every name of it counts (/dev/fd is /proc/self/fd).
const char* SystemPlaceOf(const char* path, std::size_t length) {
  static char folder[PATH_MAX];
  std::size_t folderLength = 0;
  for (std::size_t i = 0; i < length; ++i) {
    if (path[i] == '/') {
      folderLength = i == 0 ? 1 : i;
    }
  }
  if (folderLength == 0) {
    folder[0] = '.';
    folderLength = 1;
  } else if (folderLength < sizeof folder) {
    std::memcpy(folder, path, folderLength);
  } else {
    return nullptr;  // what the write then finds and says
  }
  folder[folderLength] = '\0';
  struct statfs info;
  if (statfs(folder, &info) != 0) {
    return nullptr;
  }
  for (const SystemFileSystem& system : kSystemFileSystems) {
    if (static_cast<unsigned long>(info.f_type) == system.type) {
      return system.place;
    }
  }
  return nullptr;
}

// The system's file system that a symbolic link's text leads into: its
// folder, taken from the link's own folder when the text is relative.
const char* LinkPlaceOf(const char* path) {
  char text[PATH_MAX];
  const ssize_t got = readlink(path, text, sizeof text - 1);
  if (got <= 0) {
    return nullptr;
  }
  text[got] = '\0';
  if (text[0] == '/') {
    return SystemPlaceOf(text, static_cast<std::size_t>(got));
  }
  static char joined[2 * PATH_MAX];
  const char* slash = std::strrchr(path, '/');
  const int folderLength = slash == nullptr ? 0 : static_cast<int>(slash - path + 1);
  const int made = std::snprintf(joined, sizeof joined, "%.*s%s", folderLength, path, text);
  if (made < 0 || static_cast<std::size_t>(made) >= sizeof joined) {
    return nullptr;
  }
  return SystemPlaceOf(joined, static_cast<std::size_t>(made));
}

// The temporary name beside path: ".NAME.XXXXXX", NAME cut to what the
// folder's name limit leaves room for. False when it does not fit.
bool TemporaryName(const char* path) {
  const char* slash = std::strrchr(path, '/');
  const std::size_t folderLength =
      slash == nullptr ? 0 : static_cast<std::size_t>(slash - path + 1);
  const char* name = path + folderLength;
  char folder[PATH_MAX];
  if (folderLength >= sizeof folder) {
    return false;
  }
  if (folderLength == 0) {
    folder[0] = '.';
    folder[1] = '\0';
  } else {
    std::memcpy(folder, path, folderLength);
    folder[folderLength] = '\0';
  }
  const long limit = pathconf(folder, _PC_NAME_MAX);
  const std::size_t nameMax = limit > static_cast<long>(kTemporaryExtra)
                                  ? static_cast<std::size_t>(limit)
                                  : static_cast<std::size_t>(NAME_MAX);
  const std::size_t kept = strnlen(name, nameMax - kTemporaryExtra);
  const int made =
      std::snprintf(Temporary, sizeof Temporary, "%.*s.%.*s.XXXXXX", static_cast<int>(folderLength),
                    path, static_cast<int>(kept), name);
  return made >= 0 && static_cast<std::size_t>(made) < sizeof Temporary;
}

}  // namespace

bool IsOutputFolder(const char* path) {
  struct stat info;
  return stat(path, &info) == 0 && S_ISDIR(info.st_mode);
}

const char* OutputKindRefusal(const char* path) {
  static char words[96];
  const char* place = SystemPlaceOf(path, std::strlen(path));
  if (place != nullptr) {
    std::snprintf(words, sizeof words, "is in %s, not a regular file", place);
    return words;
  }
  struct stat info;
  if (lstat(path, &info) != 0 || S_ISREG(info.st_mode)) {
    return nullptr;  // nothing there, or what the write then finds and says
  }
  if (S_ISLNK(info.st_mode)) {
    // /dev/stdout and its kin link to a descriptor of the program through
    // /proc: what that descriptor is changes from run to run, and the link
    // belongs to the system.
    place = LinkPlaceOf(path);
    if (place != nullptr) {
      std::snprintf(words, sizeof words, "links into %s, not to a regular file", place);
      return words;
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

bool BeginReplacement(const char* path, char* error, std::size_t errorSize) {
  // In the same folder: the same file system, so the rename replaces the
  // file in one step, and a name that collectors reading "*.prom" pass
  // over.
  sigset_t ending;
  sigset_t previousMask;
  EndingSignals(ending);
  sigprocmask(SIG_BLOCK, &ending, &previousMask);
  if (!TemporaryName(path)) {
    sigprocmask(SIG_SETMASK, &previousMask, nullptr);
    std::snprintf(error, errorSize, "%s not written: the file name is too long", path);
    return false;
  }
  // A replaced file keeps its mode (that of the file a link leads to).
  struct stat previous;
  TemporaryMode = stat(path, &previous) == 0 && S_ISREG(previous.st_mode)
                      ? static_cast<mode_t>(previous.st_mode & 0777)
                      : kNewFileMode;
  WatchEndingSignals();
  TemporaryFd = mkstemp(Temporary);
  WriteFailure = errno;
  TemporaryExists = TemporaryFd >= 0 ? 1 : 0;
  sigprocmask(SIG_SETMASK, &previousMask, nullptr);
  if (TemporaryFd < 0) {
    FinishReplacement(path, false, error, errorSize);
    return false;
  }
  WriteFailure = fchmod(TemporaryFd, TemporaryMode) == 0 ? 0 : errno;
  return true;
}

bool WriteReplacement(const char* text, std::size_t length) {
  if (WriteFailure != 0) {
    return false;
  }
  if (!WriteAll(TemporaryFd, text, length)) {
    WriteFailure = errno;
    return false;
  }
  return true;
}

bool FinishReplacement(const char* path, bool complete, char* error, std::size_t errorSize) {
  bool written = complete && WriteFailure == 0 && TemporaryFd >= 0;
  if (TemporaryFd >= 0 && close(TemporaryFd) != 0 && written) {
    written = false;
    WriteFailure = errno;
  }
  // The rename or the removal, and the end of the watch, with the signals
  // held back: a signal that came meanwhile acts once the file is settled.
  sigset_t ending;
  sigset_t previousMask;
  EndingSignals(ending);
  sigprocmask(SIG_BLOCK, &ending, &previousMask);
  if (written && rename(Temporary, path) != 0) {
    written = false;
    WriteFailure = errno;
  }
  if (!written && TemporaryExists != 0) {
    unlink(Temporary);
  }
  TemporaryExists = 0;
  TemporaryFd = -1;
  UnwatchEndingSignals();
  sigprocmask(SIG_SETMASK, &previousMask, nullptr);
  if (!written && WriteFailure != 0) {
    std::snprintf(error, errorSize, "%s not written: %s", path, std::strerror(WriteFailure));
  } else if (!written) {
    std::snprintf(error, errorSize, "%s not written: out of memory for the output", path);
  }
  return written;
}

}  // namespace valkoris
