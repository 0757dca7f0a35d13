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

#include <cstdio>

#include "common/command_line.h"
#include "common/process_guard.h"
#include "common/secure_wipe.h"
#include "config/key_file_location.h"
#include "config/value_key.h"
#include "encrypt/encrypt_input.h"
#include "encrypt/terminal.h"

namespace {

constexpr int kExitOk = 0;
constexpr int kExitBadInput = 1;
constexpr int kExitUsage = 2;

// The value read, in one place that the terminal's handlers can wipe too.
char Value[valkoris::kInputBufferBytes];

void PrintUsage() {
  std::fprintf(stderr,
               "usage: valkoris-encrypt [-k KEYFILE] [-r SECTION CLIENT KEY]\n"
               "Reads one value from standard input and prints it encrypted.\n");
}

int Fail(const char* message) {
  std::fprintf(stderr, "valkoris-encrypt: %s\n", message);
  return kExitBadInput;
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
  valkoris::TakeCommandLine(&argc, &argv);
  valkoris::EncryptArgs args;
  if (!valkoris::ParseEncryptArgs(argc, argv, valkoris::InstalledKeyFile(VALKORIS_VALUE_KEY_FILE),
                                  args)) {
    PrintUsage();
    return kExitUsage;
  }
  if (const char* problem = valkoris::RecordFieldsProblem(args)) {
    return Fail(problem);
  }
  std::size_t length = 0;
  const valkoris::InputProblem problem = valkoris::ReadStandardInputValue(Value, &length);
  const int status = problem == valkoris::InputProblem::kNone ? Encrypt(args, length)
                                                              : Fail(InputProblemText(problem));
  valkoris::SecureWipe(Value, sizeof Value);
  return status;
}
