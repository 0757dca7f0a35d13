// valkoris-encrypt: writes a value in the form the configuration file stores
// it, for administrators who set or rotate values.
//
//   valkoris-encrypt [-k KEYFILE] [-r SECTION CLIENT KEY]
//
// The plain value is read from standard input (one line; without echo when
// that is a terminal), never from the command line. Prints the hexadecimal
// text, or with -r a whole two-line record ready to paste into the file.

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <termios.h>
#include <unistd.h>

#include "cipher/stored_value.h"
#include "common/process_guard.h"
#include "common/secure_wipe.h"
#include "config/record_format.h"
#include "config/value_key.h"

namespace {

using valkoris::kFieldBytes;
using valkoris::kMaxPlainBytes;

constexpr int kExitOk = 0;
constexpr int kExitBadInput = 1;
constexpr int kExitUsage = 2;

constexpr std::size_t kMaxConnectValue = valkoris::kConnectValueMaxChars;
constexpr std::size_t kInputBytes = 4096;

struct Options {
  const char* keyFile = VALKORIS_VALUE_KEY_FILE;
  const char* section = nullptr;
  const char* client = nullptr;
  const char* key = nullptr;
};

void PrintUsage() {
  std::fprintf(stderr,
               "usage: valkoris-encrypt [-k KEYFILE] [-r SECTION CLIENT KEY]\n"
               "Reads one value from standard input and prints it encrypted.\n");
}

int Fail(const char* message) {
  std::fprintf(stderr, "valkoris-encrypt: %s\n", message);
  return kExitBadInput;
}

bool ParseOptions(int argc, char** argv, Options& options) {
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "-k") == 0 && i + 1 < argc) {
      options.keyFile = argv[++i];
    } else if (std::strcmp(argv[i], "-r") == 0 && i + 3 < argc) {
      options.section = argv[++i];
      options.client = argv[++i];
      options.key = argv[++i];
    } else {
      return false;
    }
  }
  return true;
}

bool IsConnectKey(const char* key) {
  return std::strcmp(key, "DATABASE") == 0 || std::strcmp(key, "LOGIN") == 0 ||
         std::strcmp(key, "PASS") == 0;
}

// Reads one line from standard input into value; returns its length, or -1
// when it holds a zero byte or does not fit.
long ReadValue(char* value, std::size_t size) {
  termios saved;
  const bool terminal = isatty(STDIN_FILENO) && tcgetattr(STDIN_FILENO, &saved) == 0;
  if (terminal) {
    termios quiet = saved;
    quiet.c_lflag &= static_cast<tcflag_t>(~ECHO);
    tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet);
    std::fprintf(stderr, "Value: ");
  }
  std::size_t length = 0;
  bool fits = true;
  bool zeroByte = false;
  for (;;) {
    char c;
    const ssize_t got = read(STDIN_FILENO, &c, 1);
    if (got < 0 && errno == EINTR) {
      continue;
    }
    if (got <= 0 || c == '\n') {
      break;
    }
    if (c == '\0') {
      zeroByte = true;
    }
    if (length + 1 < size) {
      value[length++] = c;
    } else {
      fits = false;
    }
  }
  if (terminal) {
    tcsetattr(STDIN_FILENO, TCSAFLUSH, &saved);
    std::fprintf(stderr, "\n");
  }
  if (length > 0 && value[length - 1] == '\r') {
    --length;
  }
  value[length] = '\0';
  if (zeroByte) {
    return -2;
  }
  return fits ? static_cast<long>(length) : -1;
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

int Encrypt(const Options& options, const char* value) {
  const std::size_t length = std::strlen(value);
  if (length == 0) {
    return Fail("the value is empty");
  }
  if (length > kMaxPlainBytes) {
    return Fail("the value is longer than a stored value can be (96 bytes)");
  }
  if (options.key != nullptr && IsConnectKey(options.key) && length > kMaxConnectValue) {
    return Fail("DATABASE, LOGIN and PASS values hold at most 23 characters");
  }
  valkoris::ValueKeySetting key;
  const valkoris::ValueKeyResult loaded = valkoris::LoadValueKey(options.keyFile, key);
  if (loaded != valkoris::ValueKeyResult::kLoaded) {
    std::fprintf(stderr, "valkoris-encrypt: %s: %s\n", KeyFileProblem(loaded), options.keyFile);
    return kExitBadInput;
  }
  char hex[kFieldBytes];
  const bool encrypted = valkoris::EncryptValue(value, key.bytes, key.length, hex, sizeof hex);
  valkoris::WipeValueKey(key);
  if (!encrypted) {
    return Fail("the value does not fit a stored value");
  }
  int printed;
  if (options.key == nullptr) {
    printed = std::printf("%s\n", hex);
  } else {
    char record[valkoris::kRecordBytes];
    const valkoris::RecordProblem problem = valkoris::FormatRecord(
        options.section, options.client, options.key, hex, record, sizeof record);
    if (problem != valkoris::RecordProblem::kNone) {
      return Fail(valkoris::RecordProblemText(problem));
    }
    printed = std::printf("%s", record);
  }
  if (printed < 0 || std::fflush(stdout) != 0) {
    return Fail("cannot write to standard output");
  }
  return kExitOk;
}

}  // namespace

int main(int argc, char** argv) {
  Options options;
  if (!ParseOptions(argc, argv, options)) {
    PrintUsage();
    return kExitUsage;
  }
  valkoris::ProtectProcess();
  if (options.key != nullptr) {
    // The fields are checked before the value is read; the value's own
    // length is checked again with the whole record.
    char record[valkoris::kRecordBytes];
    const valkoris::RecordProblem problem = valkoris::FormatRecord(
        options.section, options.client, options.key, "0000000000000000", record, sizeof record);
    if (problem != valkoris::RecordProblem::kNone) {
      return Fail(valkoris::RecordProblemText(problem));
    }
  }
  char value[kInputBytes];
  const long length = ReadValue(value, sizeof value);
  int status;
  if (length == -2) {
    status = Fail("the value holds a zero byte");
  } else if (length < 0) {
    status = Fail("the value is longer than a stored value can be (96 bytes)");
  } else {
    status = Encrypt(options, value);
  }
  valkoris::SecureWipe(value, sizeof value);
  return status;
}
