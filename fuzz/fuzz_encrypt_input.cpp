// valkoris-encrypt's arguments and standard input, as the program takes
// them (encrypt/encrypt_input.h), over arbitrary bytes. Input: one byte n,
// then n - n / 8 * 8 arguments, each ended by a zero byte, then the bytes of
// standard input up to the end. Checks, besides the sanitizers:
//  - the input is read to the same value with normal reads and with reads
//    that return a single byte, and as a plain model of the rule says: at
//    most 512 bytes, the first line without LF or CR LF, only line ends
//    after it, no zero byte in it;
//  - a value printed bare decrypts to itself;
//  - every record printed reads back: alone, after another record, and
//    before a later record of the same section and client, whose key it
//    never takes; by the check's lookup (empty section, client 0) and by
//    its own section, key and client.
// The executable is linked with --wrap=read so that the reads pass through
// __wrap_read in fuzz_files.cpp.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <unistd.h>

#include "cipher/stored_value.h"
#include "config/ini_lookup.h"
#include "config/record_format.h"
#include "config/value_key.h"
#include "encrypt/encrypt_input.h"
#include "fuzz_files.h"

namespace {

using valkoris::kFieldBytes;

constexpr const char kDefaultKeyFile[] = "default-key-file";

int InputFd = -1;
int ConfigFd = -1;
char ConfigPath[fuzz_files::kPathBytes];
using fuzz_files::SingleByteReads;
valkoris::ValueKeySetting TestKey;

[[noreturn]] void Fail(const char* what, const std::string& detail = std::string()) {
  std::fprintf(stderr, "%s%s%s\n", what, detail.empty() ? "" : ": ", detail.c_str());
  std::abort();
}

// The input rule written the plain way: the value, or the problem.
valkoris::InputProblem ModelValue(const std::string& input, std::string& value) {
  value.clear();
  if (input.size() > valkoris::kInputLimit) {
    return valkoris::InputProblem::kTooLong;
  }
  const std::size_t lineFeed = input.find('\n');
  std::string line = input.substr(0, lineFeed);
  if (lineFeed != std::string::npos) {
    for (std::size_t i = lineFeed + 1; i < input.size(); ++i) {
      const bool lineEnd =
          input[i] == '\n' || (input[i] == '\r' && i + 1 < input.size() && input[i + 1] == '\n');
      if (!lineEnd) {
        return valkoris::InputProblem::kNotOneLine;
      }
    }
  }
  if (!line.empty() && line.back() == '\r') {
    line.pop_back();
  }
  if (line.find('\0') != std::string::npos) {
    return valkoris::InputProblem::kZeroByte;
  }
  value = line;
  return valkoris::InputProblem::kNone;
}

// Reads the input as the program reads standard input that is no terminal.
valkoris::InputProblem ReadInput(const std::string& input, bool singleBytes, std::string& value) {
  fuzz_files::Rewrite(InputFd, input.data(), input.size());
  char buffer[valkoris::kInputBufferBytes];
  std::memset(buffer, 0x5A, sizeof buffer);
  std::size_t length = 0;
  SingleByteReads = singleBytes;
  const valkoris::InputProblem problem = valkoris::ReadValueStream(InputFd, buffer, &length);
  SingleByteReads = false;
  value.clear();
  if (problem == valkoris::InputProblem::kNone) {
    if (length >= sizeof buffer || buffer[length] != '\0' || strnlen(buffer, length) != length) {
      Fail("the value is not one terminated text of its length");
    }
    value.assign(buffer, length);
  } else {
    for (char c : buffer) {
      if (c != '\0') {
        Fail("a refused input was left in the buffer");
      }
    }
  }
  return problem;
}

std::string Record(const char* section, const char* client, const char* key, const char* value) {
  char hex[kFieldBytes];
  char record[valkoris::kRecordBytes];
  if (!valkoris::EncryptValue(value, TestKey.bytes, TestKey.length, hex, sizeof hex) ||
      valkoris::FormatRecord(section, client, key, hex, record, sizeof record) !=
          valkoris::RecordProblem::kNone) {
    Fail("a fixed record cannot be written");
  }
  return record;
}

// A lookup on the configuration file must take the record at headerLine
// with these fields and this value.
void ExpectRecord(const std::string& file, const valkoris::LookupRequest& request, long headerLine,
                  const char* section, const char* key, const char* client,
                  const std::string& value, const char* what) {
  fuzz_files::Rewrite(ConfigFd, file.data(), file.size());
  valkoris::ConfigRecord record;
  valkoris::LookupPlace place;
  valkoris::LookupValue(request, TestKey, ConfigPath, record, &place);
  if (!place.accepted || place.headerLine != headerLine || place.entryLine != headerLine + 1) {
    Fail("the record is not taken where it is", what);
  }
  if (std::strcmp(record.section, section) != 0 || std::strcmp(record.key, key) != 0 ||
      record.mandant != valkoris::ParseClientNumber(client)) {
    Fail("the record's fields do not read back", what);
  }
  if (value != record.value) {
    Fail("the record's value does not read back", what);
  }
}

// A field that differs from text: one of two fixed ones.
const char* OtherThan(const char* text, const char* one, const char* two) {
  return std::strcmp(text, one) != 0 ? one : two;
}

void CheckRecord(const valkoris::EncryptArgs& args, const std::string& record,
                 const std::string& value) {
  if (valkoris::ParseClientNumber(args.client) == 0) {
    Fail("a record with a client number that reads as 0");
  }
  const valkoris::LookupRequest own = {args.section, args.key,
                                       valkoris::ParseClientNumber(args.client)};
  const valkoris::LookupRequest check = {"", args.key, 0};
  ExpectRecord(record, own, 1, args.section, args.key, args.client, value, "alone");
  ExpectRecord(record, check, 1, args.section, args.key, args.client, value, "alone, check");

  // Another record before it, which shares none of its fields.
  const char* otherClient = valkoris::ParseClientNumber(args.client) == 1 ? "2" : "1";
  const std::string before = Record(OtherThan(args.section, "A", "B"), otherClient,
                                    OtherThan(args.key, "K1", "K2"), "before") +
                             record;
  ExpectRecord(before, own, 3, args.section, args.key, args.client, value, "second");
  ExpectRecord(before, check, 3, args.section, args.key, args.client, value, "second, check");

  // A later record of the same section and client, with another key: the
  // check's lookup of that key takes the later record.
  const char* laterKey = OtherThan(args.key, "DATABASE", "LOGIN");
  const std::string after = record + Record(args.section, args.client, laterKey, "after");
  ExpectRecord(after, {"", laterKey, 0}, 3, args.section, laterKey, args.client, "after",
               "later record's key");
  ExpectRecord(after, check, 1, args.section, args.key, args.client, value, "first, check");
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  InputFd = fuzz_files::TemporaryFile("valkoris-fuzz-input", nullptr);
  ConfigFd = fuzz_files::TemporaryFile("valkoris-fuzz-config", ConfigPath);
  static const std::uint8_t kKey[] = "TESTKEY";
  std::memcpy(TestKey.bytes, kKey, sizeof kKey - 1);
  TestKey.length = sizeof kKey - 1;
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) {
    return 0;
  }
  const char* bytes = reinterpret_cast<const char*>(data);
  const std::size_t wanted = data[0] % 8;
  std::vector<std::string> words;
  std::size_t at = 1;
  while (words.size() < wanted && at < size) {
    const std::size_t length = strnlen(bytes + at, size - at);
    words.emplace_back(bytes + at, length);
    at += length + 1;
  }
  const std::string input = at < size ? std::string(bytes + at, size - at) : std::string();

  std::vector<const char*> argv = {"valkoris-encrypt"};
  for (const std::string& word : words) {
    argv.push_back(word.c_str());
  }
  argv.push_back(nullptr);
  valkoris::EncryptArgs args;
  if (!valkoris::ParseEncryptArgs(static_cast<int>(argv.size() - 1), argv.data(), kDefaultKeyFile,
                                  args)) {
    return 0;
  }
  if ((args.section == nullptr) != (args.key == nullptr) ||
      (args.client == nullptr) != (args.key == nullptr)) {
    Fail("-r set only some of its fields");
  }
  if (valkoris::RecordFieldsProblem(args) != nullptr) {
    return 0;
  }

  std::string wantValue;
  const valkoris::InputProblem want = ModelValue(input, wantValue);
  std::string value;
  if (ReadInput(input, false, value) != want || value != wantValue) {
    Fail("the input is read otherwise than the model says");
  }
  std::string singleValue;
  if (ReadInput(input, true, singleValue) != want || singleValue != wantValue) {
    Fail("single-byte reads give another value");
  }
  if (want != valkoris::InputProblem::kNone ||
      valkoris::ValueProblem(args, value.c_str(), value.size()) != nullptr) {
    return 0;
  }
  if (value.empty() || value.size() > valkoris::kMaxPlainBytes) {
    Fail("a value accepted that no stored value holds");
  }

  char output[valkoris::kEncryptOutputBytes];
  if (valkoris::MakeEncryptOutput(args, value.c_str(), TestKey, output, sizeof output) != nullptr) {
    if (output[0] != '\0') {
      Fail("a refused output was left in the buffer");
    }
    return 0;
  }
  if (args.key == nullptr) {
    std::string hex(output);
    if (hex.empty() || hex.back() != '\n') {
      Fail("the bare value does not end with a line feed");
    }
    hex.pop_back();
    char plain[kFieldBytes];
    valkoris::DecryptValue(hex.c_str(), TestKey.bytes, TestKey.length, plain, sizeof plain);
    if (value != plain) {
      Fail("the bare value does not decrypt to itself");
    }
    return 0;
  }
  CheckRecord(args, output, value);
  return 0;
}
