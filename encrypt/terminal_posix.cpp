// The value typed at a terminal on POSIX systems: echo off through termios
// while the prompt waits, on again however it ends (the line, the end of
// input, a signal that ends the program) and while the program is stopped
// (Ctrl-Z): off again when it is continued in the foreground.

#include "encrypt/terminal.h"

#include <cerrno>
#include <csignal>
#include <cstdio>

#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include "common/secure_wipe.h"

namespace valkoris {

namespace {

// The caller's buffer of the value, which the signal handler wipes.
char* Value = nullptr;

// The terminal's settings before the prompt and while echo is off, for
// the signal handlers.
termios SavedTerminal;
termios QuietTerminal;
volatile sig_atomic_t TerminalQuiet = 0;

// The signals whose default action ends the program and that a user or
// the system may send at the prompt: the terminal gets its echo back first.
const int kEndingSignals[] = {SIGINT,  SIGTERM, SIGHUP,  SIGQUIT,   SIGALRM,
                              SIGUSR1, SIGUSR2, SIGXCPU, SIGVTALRM, SIGPROF};
constexpr std::size_t kEndingCount = sizeof kEndingSignals / sizeof kEndingSignals[0];
// And the two of a stop: SIGTSTP (Ctrl-Z) and SIGCONT.
constexpr std::size_t kCaughtCount = kEndingCount + 2;
struct sigaction PreviousActions[kCaughtCount];

void Restore() {
  tcsetattr(STDIN_FILENO, TCSANOW, &SavedTerminal);
  const ssize_t ignored = write(STDERR_FILENO, "\n", 1);
  static_cast<void>(ignored);
}

// Only async-signal-safe calls: the settings back, the value gone, then the
// signal again with its default action, so that the caller sees the
// program killed by it.
void RestoreAndRaise(int number) {
  if (TerminalQuiet != 0) {
    Restore();
  }
  SecureWipe(Value, kInputBufferBytes);
  struct sigaction fallback = {};
  fallback.sa_handler = SIG_DFL;
  sigemptyset(&fallback.sa_mask);
  sigaction(number, &fallback, nullptr);
  raise(number);
}

// Echo off again when the program runs in the foreground once more; a
// program continued in the background leaves the terminal to the shell
// until it is brought to the foreground, which continues it again.
void QuietAgain() {
  const pid_t foreground = tcgetpgrp(STDIN_FILENO);
  if (TerminalQuiet != 0 && (foreground < 0 || foreground == getpgrp())) {
    tcsetattr(STDIN_FILENO, TCSANOW, &QuietTerminal);
  }
}

// Set when the program was continued: a shell may give the terminal the
// settings it had when it stopped just after it continues the program, so
// the prompt's read sets echo off again for a while (KeepQuiet).
volatile sig_atomic_t Continued = 0;

void OnContinue(int) {
  const int savedErrno = errno;
  QuietAgain();
  Continued = 1;
  errno = savedErrno;
}

// Ctrl-Z: echo on, then stopped as by the default action; when continued,
// echo off again and the handler back in place.
void StopWithEcho(int number) {
  const int savedErrno = errno;
  if (TerminalQuiet != 0) {
    Restore();
  }
  struct sigaction stop = {};
  struct sigaction self = {};
  stop.sa_handler = SIG_DFL;
  sigemptyset(&stop.sa_mask);
  sigaction(number, &stop, &self);
  sigset_t unblock;
  sigset_t blocked;
  sigemptyset(&unblock);
  sigaddset(&unblock, number);
  sigprocmask(SIG_UNBLOCK, &unblock, &blocked);
  raise(number);  // stops the program here until it is continued
  sigprocmask(SIG_SETMASK, &blocked, nullptr);
  sigaction(number, &self, nullptr);
  QuietAgain();
  Continued = 1;
  errno = savedErrno;
}

// A signal that was ignored when the program started stays ignored.
void CatchSignals() {
  for (std::size_t i = 0; i < kCaughtCount; ++i) {
    const int number = i < kEndingCount ? kEndingSignals[i] : i == kEndingCount ? SIGTSTP : SIGCONT;
    struct sigaction catcher = {};
    catcher.sa_handler = i < kEndingCount    ? RestoreAndRaise
                         : number == SIGTSTP ? StopWithEcho
                                             : OnContinue;
    // A stop and its continuation end the read of the prompt with EINTR,
    // which the read loop takes as the moment to set echo off again.
    catcher.sa_flags = 0;
    sigfillset(&catcher.sa_mask);
    sigaction(number, nullptr, &PreviousActions[i]);
    if (PreviousActions[i].sa_handler != SIG_IGN || number == SIGCONT) {
      sigaction(number, &catcher, nullptr);
    }
  }
}

void ReleaseSignals() {
  for (std::size_t i = 0; i < kCaughtCount; ++i) {
    const int number = i < kEndingCount ? kEndingSignals[i] : i == kEndingCount ? SIGTSTP : SIGCONT;
    sigaction(number, &PreviousActions[i], nullptr);
  }
}

// After a continuation: echo off again every 10 ms for half a second, or
// until something is typed, so that a shell that restores the settings of
// the stopped program a moment after continuing it does not win.
void KeepQuiet() {
  Continued = 0;
  for (int i = 0; i < 50 && Continued == 0; ++i) {
    QuietAgain();
    pollfd input = {STDIN_FILENO, POLLIN, 0};
    if (poll(&input, 1, 10) > 0) {
      QuietAgain();
      break;
    }
  }
}

// The one line typed at the prompt, without echo. The line is read up to its
// line feed; what does not fit is read and dropped, and refused.
InputProblem ReadTerminalValue(std::size_t* length) {
  std::size_t size = 0;
  bool fits = true;
  for (;;) {
    char c;
    if (Continued != 0) {
      KeepQuiet();
    }
    const ssize_t got = read(STDIN_FILENO, &c, 1);
    if (got < 0 && errno == EINTR) {
      continue;
    }
    if (got < 0) {
      SecureWipe(Value, kInputBufferBytes);
      return InputProblem::kReadError;
    }
    if (got == 0 || c == '\n') {
      break;
    }
    if (size + 1 < kInputBufferBytes) {
      Value[size++] = c;
    } else {
      fits = false;
    }
    c = '\0';
  }
  return TakeValueLine(Value, kInputBufferBytes, fits ? size : kInputBufferBytes, length);
}

}  // namespace

InputProblem ReadStandardInputValue(char* value, std::size_t* length) {
  Value = value;
  if (!isatty(STDIN_FILENO) || tcgetattr(STDIN_FILENO, &SavedTerminal) != 0) {
    return ReadValueStream(STDIN_FILENO, Value, length);
  }
  QuietTerminal = SavedTerminal;
  QuietTerminal.c_lflag &= static_cast<tcflag_t>(~ECHO);
  TerminalQuiet = 1;
  CatchSignals();
  tcsetattr(STDIN_FILENO, TCSAFLUSH, &QuietTerminal);
  std::fprintf(stderr, "Value: ");
  const InputProblem problem = ReadTerminalValue(length);
  // A stop between here and the end of the release finds the echo on.
  TerminalQuiet = 0;
  tcsetattr(STDIN_FILENO, TCSAFLUSH, &SavedTerminal);
  ReleaseSignals();
  std::fprintf(stderr, "\n");
  return problem;
}

}  // namespace valkoris
