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

#include "common/secure_wipe.h"
#include "config/decrypt_value.h"
#include "config/ini_lookup.h"
#include "config/value_key.h"
#include "db/db_connection.h"

namespace {

using valkoris::kBlockBytes;
using valkoris::kFieldBytes;
using valkoris::kHexDigitsPerBlock;

constexpr int kExitOk = 0;
constexpr int kExitBadInput = 1;
constexpr int kExitUsage = 2;

// The stored text must fit a value field: only whole blocks are decrypted.
constexpr std::size_t kMaxStoredBlocks = (kFieldBytes - 1) / kHexDigitsPerBlock;
constexpr std::size_t kMaxPlainBytes = kMaxStoredBlocks * kBlockBytes;
constexpr std::size_t kMaxConnectValue = valkoris::kConnectFieldBytes - 1;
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

// A section or key must not hold what would split its field or its line.
bool IsPlainField(const char* text) {
  if (text[0] == '\0') {
    return false;
  }
  for (const char* c = text; *c != '\0'; ++c) {
    if (*c == ';' || *c == '\n' || *c == '\r' || *c == 0x1A) {
      return false;
    }
  }
  return true;
}

// A decimal number other than 0 that reads back as itself: a record with
// client number 0 would be taken by every lookup.
bool IsClientNumber(const char* text) {
  if (*text == '-') {
    ++text;
  }
  if (*text < '1' || *text > '9') {
    return false;
  }
  errno = 0;
  char* end = nullptr;
  const long number = std::strtol(text, &end, 10);
  return errno == 0 && *end == '\0' && number <= 2147483647L;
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
  switch (valkoris::LoadValueKey(options.keyFile)) {
    case valkoris::ValueKeyResult::kLoaded:
      break;
    case valkoris::ValueKeyResult::kUnreadable:
      std::fprintf(stderr, "valkoris-encrypt: cannot read the key file %s\n", options.keyFile);
      return kExitBadInput;
    default:
      std::fprintf(stderr, "valkoris-encrypt: the key file %s holds no usable key\n",
                   options.keyFile);
      return kExitBadInput;
  }
  char hex[kFieldBytes];
  const bool encrypted = valkoris::EncryptValue(value, valkoris::ValueKey.bytes,
                                                valkoris::ValueKey.length, hex, sizeof hex);
  valkoris::WipeValueKey();
  if (!encrypted) {
    return Fail("the value does not fit a stored value");
  }
  int printed;
  if (options.key == nullptr) {
    printed = std::printf("%s\n", hex);
  } else {
    printed = std::printf("%s;%s;\n%s;%s;%s\n", options.client, options.section, options.client,
                          options.key, hex);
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
  if (options.key != nullptr) {
    if (!IsPlainField(options.section) || !IsPlainField(options.key)) {
      return Fail("section and key must be non-empty and hold no ';' or line break");
    }
    if (!IsClientNumber(options.client)) {
      return Fail("the client number must be a decimal number other than 0");
    }
    if (std::strlen(options.client) + std::strlen(options.section) + 3 >
            valkoris::kHeaderLineRoom ||
        std::strlen(options.key) >= kFieldBytes) {
      return Fail("section or key is too long for a record");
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
