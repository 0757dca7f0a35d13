// valkoris-encrypt: writes a value in the form the configuration file stores
// it, for administrators who set or rotate values.
//
//   valkoris-encrypt [-k KEYFILE] [-r SECTION CLIENT KEY]
//
// The plain value is read from standard input, never from the command line:
// on a terminal the one line typed, without echo (a signal that ends the
// program gives the terminal its echo back first); from a pipe or a file the
// whole input, which must be one line and at most a few hundred bytes.
// Prints the hexadecimal text, or with -r a whole two-line record ready to
// paste into the file.

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>

#include <termios.h>
#include <unistd.h>

#include "common/process_guard.h"
#include "common/secure_wipe.h"
#include "config/value_key.h"
#include "encrypt/encrypt_input.h"

namespace {

constexpr int kExitOk = 0;
constexpr int kExitBadInput = 1;
constexpr int kExitUsage = 2;

// The value read, in one place that the signal handler can wipe too.
char Value[valkoris::kInputBufferBytes];

// The terminal's settings while echo is off, for the signal handler.
termios SavedTerminal;
volatile sig_atomic_t TerminalQuiet = 0;

// The signals that end a prompt: the terminal gets its echo back first.
const int kEndingSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};
struct sigaction PreviousActions[sizeof kEndingSignals / sizeof kEndingSignals[0]];

void PrintUsage() {
  std::fprintf(stderr,
               "usage: valkoris-encrypt [-k KEYFILE] [-r SECTION CLIENT KEY]\n"
               "Reads one value from standard input and prints it encrypted.\n");
}

int Fail(const char* message) {
  std::fprintf(stderr, "valkoris-encrypt: %s\n", message);
  return kExitBadInput;
}

// Only async-signal-safe calls: the settings back, the value gone, then the
// signal again with its default action, so that the caller sees the
// program killed by it.
void RestoreAndRaise(int number) {
  if (TerminalQuiet != 0) {
    tcsetattr(STDIN_FILENO, TCSANOW, &SavedTerminal);
    const ssize_t ignored = write(STDERR_FILENO, "\n", 1);
    static_cast<void>(ignored);
  }
  valkoris::SecureWipe(Value, sizeof Value);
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
valkoris::InputProblem ReadTerminalValue(std::size_t* length) {
  std::size_t size = 0;
  bool fits = true;
  for (;;) {
    char c;
    const ssize_t got = read(STDIN_FILENO, &c, 1);
    if (got < 0 && errno == EINTR) {
      continue;
    }
    if (got < 0) {
      valkoris::SecureWipe(Value, sizeof Value);
      return valkoris::InputProblem::kReadError;
    }
    if (got == 0 || c == '\n') {
      break;
    }
    if (size + 1 < sizeof Value) {
      Value[size++] = c;
    } else {
      fits = false;
    }
    c = '\0';
  }
  return valkoris::TakeValueLine(Value, sizeof Value, fits ? size : sizeof Value, length);
}

valkoris::InputProblem ReadValue(std::size_t* length) {
  if (!isatty(STDIN_FILENO) || tcgetattr(STDIN_FILENO, &SavedTerminal) != 0) {
    return valkoris::ReadValueStream(STDIN_FILENO, Value, length);
  }
  termios quiet = SavedTerminal;
  quiet.c_lflag &= static_cast<tcflag_t>(~ECHO);
  TerminalQuiet = 1;
  CatchEndingSignals();
  tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet);
  std::fprintf(stderr, "Value: ");
  const valkoris::InputProblem problem = ReadTerminalValue(length);
  tcsetattr(STDIN_FILENO, TCSAFLUSH, &SavedTerminal);
  ReleaseEndingSignals();
  TerminalQuiet = 0;
  std::fprintf(stderr, "\n");
  return problem;
}

const char* KeyFileProblem(valkoris::ValueKeyResult result) {
  switch (result) {
    case valkoris::ValueKeyResult::kUnreadable:
      return "cannot read the key file (missing, no permission or not a regular file)";
    case valkoris::ValueKeyResult::kEmpty:
      return "the key file is empty";
    case valkoris::ValueKeyResult::kZeroByte:
      return "the key file holds a zero byte";
    case valkoris::ValueKeyResult::kTooLong:
      return "the key file's line is too long";
    case valkoris::ValueKeyResult::kWritableByOthers:
      return "the key file may be written by others";
    case valkoris::ValueKeyResult::kReadableByOthers:
      return "the key file may be read by others";
    case valkoris::ValueKeyResult::kWritableByGroup:
      return "the key file may be written by its group";
    case valkoris::ValueKeyResult::kLoaded:
      break;
  }
  return "the key file cannot be used";
}

int Encrypt(const valkoris::EncryptArgs& args, std::size_t length) {
  if (const char* problem = valkoris::ValueProblem(args, Value, length)) {
    return Fail(problem);
  }
  valkoris::ValueKeySetting key;
  const valkoris::ValueKeyResult loaded = valkoris::LoadValueKey(args.keyFile, key);
  if (loaded != valkoris::ValueKeyResult::kLoaded) {
    std::fprintf(stderr, "valkoris-encrypt: %s: %s\n", KeyFileProblem(loaded), args.keyFile);
    return kExitBadInput;
  }
  char output[valkoris::kEncryptOutputBytes];
  const char* problem = valkoris::MakeEncryptOutput(args, Value, key, output, sizeof output);
  valkoris::WipeValueKey(key);
  if (problem != nullptr) {
    return Fail(problem);
  }
  if (std::fputs(output, stdout) < 0 || std::fflush(stdout) != 0) {
    return Fail("cannot write to standard output");
  }
  return kExitOk;
}

}  // namespace

int main(int argc, char** argv) {
  valkoris::ProtectProcess();
  valkoris::EncryptArgs args;
  if (!valkoris::ParseEncryptArgs(argc, argv, VALKORIS_VALUE_KEY_FILE, args)) {
    PrintUsage();
    return kExitUsage;
  }
  if (const char* problem = valkoris::RecordFieldsProblem(args)) {
    return Fail(problem);
  }
  std::size_t length = 0;
  const valkoris::InputProblem problem = ReadValue(&length);
  const int status = problem == valkoris::InputProblem::kNone ? Encrypt(args, length)
                                                              : Fail(InputProblemText(problem));
  valkoris::SecureWipe(Value, sizeof Value);
  return status;
}
