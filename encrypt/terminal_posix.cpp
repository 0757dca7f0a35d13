// The value typed at a terminal on POSIX systems: echo off through termios,
// given back when a signal ends the prompt.

#include "encrypt/terminal.h"

#include <cerrno>
#include <csignal>
#include <cstdio>

#include <termios.h>
#include <unistd.h>

#include "common/secure_wipe.h"

namespace valkoris {

namespace {

// The caller's buffer of the value, which the signal handler wipes.
char* Value = nullptr;

// The terminal's settings while echo is off, for the signal handler.
termios SavedTerminal;
volatile sig_atomic_t TerminalQuiet = 0;

// The signals that end a prompt: the terminal gets its echo back first.
const int kEndingSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};
struct sigaction PreviousActions[sizeof kEndingSignals / sizeof kEndingSignals[0]];

// Only async-signal-safe calls: the settings back, the value gone, then the
// signal again with its default action, so that the caller sees the
// program killed by it.
void RestoreAndRaise(int number) {
  if (TerminalQuiet != 0) {
    tcsetattr(STDIN_FILENO, TCSANOW, &SavedTerminal);
    const ssize_t ignored = write(STDERR_FILENO, "\n", 1);
    static_cast<void>(ignored);
  }
  SecureWipe(Value, kInputBufferBytes);
  struct sigaction fallback = {};
  fallback.sa_handler = SIG_DFL;
  sigemptyset(&fallback.sa_mask);
  sigaction(number, &fallback, nullptr);
  raise(number);
}

// A signal that was ignored when the program started stays ignored.
void CatchEndingSignals() {
  for (std::size_t i = 0; i < sizeof kEndingSignals / sizeof kEndingSignals[0]; ++i) {
    struct sigaction catcher = {};
    catcher.sa_handler = RestoreAndRaise;
    sigfillset(&catcher.sa_mask);
    sigaction(kEndingSignals[i], nullptr, &PreviousActions[i]);
    if (PreviousActions[i].sa_handler != SIG_IGN) {
      sigaction(kEndingSignals[i], &catcher, nullptr);
    }
  }
}

void ReleaseEndingSignals() {
  for (std::size_t i = 0; i < sizeof kEndingSignals / sizeof kEndingSignals[0]; ++i) {
    sigaction(kEndingSignals[i], &PreviousActions[i], nullptr);
  }
}

// The one line typed at the prompt, without echo. The line is read up to its
// line feed; what does not fit is read and dropped, and refused.
InputProblem ReadTerminalValue(std::size_t* length) {
  std::size_t size = 0;
  bool fits = true;
  for (;;) {
    char c;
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
  termios quiet = SavedTerminal;
  quiet.c_lflag &= static_cast<tcflag_t>(~ECHO);
  TerminalQuiet = 1;
  CatchEndingSignals();
  tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet);
  std::fprintf(stderr, "Value: ");
  const InputProblem problem = ReadTerminalValue(length);
  tcsetattr(STDIN_FILENO, TCSAFLUSH, &SavedTerminal);
  ReleaseEndingSignals();
  TerminalQuiet = 0;
  std::fprintf(stderr, "\n");
  return problem;
}

}  // namespace valkoris
