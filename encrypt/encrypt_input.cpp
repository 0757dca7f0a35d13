#include "encrypt/encrypt_input.h"

#include <cstdint>
#include <cstdio>
#include <cstring>

#include "cipher/stored_value.h"
#include "common/descriptor_io.h"
#include "common/option_scan.h"
#include "common/secure_wipe.h"
#include "config/ini_lookup.h"

namespace valkoris {

namespace {

bool IsConnectKey(const char* key) {
  return std::strcmp(key, "DATABASE") == 0 || std::strcmp(key, "LOGIN") == 0 ||
         std::strcmp(key, "PASS") == 0;
}

// Only LF and CR LF, as many as there are, from position from to size.
bool OnlyLineEnds(const char* buffer, std::size_t from, std::size_t size) {
  std::size_t i = from;
  while (i < size) {
    if (buffer[i] == '\n') {
      ++i;
    } else if (buffer[i] == '\r' && i + 1 < size && buffer[i + 1] == '\n') {
      i += 2;
    } else {
      return false;
    }
  }
  return true;
}

InputProblem Refuse(char* buffer, std::size_t bufferSize, InputProblem problem) {
  SecureWipe(buffer, bufferSize);
  return problem;
}

}  // namespace

bool ParseEncryptArgs(int argc, const char* const* argv, const char* defaultKeyFile,
                      EncryptArgs& args) {
  args = {defaultKeyFile, nullptr, nullptr, nullptr};
  // The family's rule (common/option_scan.h), with no long option and no
  // operand: each option stands alone before its values ("-kFILE" is
  // refused, as are "--" and anything after the options); -r takes three
  // values, the section, the client number and the key.
  static const OptionSpec kOptions[] = {{'k', 'k', nullptr, 1}, {'r', 'r', nullptr, 3}};
  constexpr OptionStyle kStyle = {false, 0, 0, false, false, false};
  OptionScanner scanner;
  StartOptionScan(scanner, argc, argv, kOptions, sizeof kOptions / sizeof kOptions[0], kStyle);
  for (;;) {
    const ScanItem item = NextOption(scanner);
    if (item.event == ScanEvent::kEnd) {
      return true;
    }
    if (item.event != ScanEvent::kOption) {
      return false;
    }
    if (item.spec->id == 'k') {
      args.keyFile = item.values[0];
    } else {
      args.section = item.values[0];
      args.client = item.values[1];
      args.key = item.values[2];
    }
  }
}

const char* RecordFieldsProblem(const EncryptArgs& args) {
  if (args.key == nullptr) {
    return nullptr;
  }
  // The client numbers run from -2147483647 to 2147483647, as the manual
  // page says: the smallest 32-bit number has no positive counterpart.
  if (ParseClientNumber(args.client) == INT32_MIN) {
    return RecordProblemText(RecordProblem::kBadClient);
  }
  // The shortest stored value stands in for the one still to be read; the
  // value's own length is checked again with the whole record.
  char record[kRecordBytes];
  const RecordProblem problem =
      FormatRecord(args.section, args.client, args.key, "0000000000000000", record, sizeof record);
  return problem == RecordProblem::kNone ? nullptr : RecordProblemText(problem);
}

InputProblem TakeValueLine(char* buffer, std::size_t bufferSize, std::size_t size,
                           std::size_t* length) {
  *length = 0;
  if (size >= bufferSize) {
    return Refuse(buffer, bufferSize, InputProblem::kTooLong);
  }
  const void* lineFeed = std::memchr(buffer, '\n', size);
  std::size_t line = lineFeed == nullptr
                         ? size
                         : static_cast<std::size_t>(static_cast<const char*>(lineFeed) - buffer);
  if (lineFeed != nullptr && !OnlyLineEnds(buffer, line + 1, size)) {
    return Refuse(buffer, bufferSize, InputProblem::kNotOneLine);
  }
  if (line > 0 && buffer[line - 1] == '\r') {
    --line;
  }
  if (std::memchr(buffer, '\0', line) != nullptr) {
    return Refuse(buffer, bufferSize, InputProblem::kZeroByte);
  }
  // Whatever followed the value goes, its terminator comes in.
  SecureWipe(buffer + line, bufferSize - line);
  *length = line;
  return InputProblem::kNone;
}

InputProblem ReadValueStream(int fd, char* buffer, std::size_t* length) {
  std::size_t total = 0;
  // One byte more than the limit tells that there is more.
  if (!ReadAll(fd, buffer, kInputBufferBytes, &total)) {
    *length = 0;
    return Refuse(buffer, kInputBufferBytes, InputProblem::kReadError);
  }
  return TakeValueLine(buffer, kInputBufferBytes, total, length);
}

const char* InputProblemText(InputProblem problem) {
  switch (problem) {
    case InputProblem::kNone:
      return "the value is fine";
    case InputProblem::kTooLong:
      return "the value is longer than a stored value can be (96 bytes)";
    case InputProblem::kZeroByte:
      return "the value holds a zero byte";
    case InputProblem::kNotOneLine:
      return "the value must be one line";
    case InputProblem::kReadError:
      return "cannot read the value from standard input";
  }
  return "the value cannot be read";
}

const char* ValueProblem(const EncryptArgs& args, const char* value, std::size_t length) {
  if (length == 0 || value[0] == '\0') {
    return "the value is empty";
  }
  if (length > kMaxPlainBytes) {
    return "the value is longer than a stored value can be (96 bytes)";
  }
  if (args.key != nullptr && IsConnectKey(args.key) && length > kConnectValueMaxChars) {
    return "DATABASE, LOGIN and PASS values hold at most 23 characters";
  }
  return nullptr;
}

const char* MakeEncryptOutput(const EncryptArgs& args, const char* value,
                              const ValueKeySetting& key, char* out, std::size_t outSize) {
  if (outSize > 0) {
    out[0] = '\0';
  }
  char hex[kFieldBytes];
  if (!EncryptValue(value, key.bytes, key.length, hex, sizeof hex)) {
    return "the value does not fit a stored value";
  }
  if (args.key != nullptr) {
    const RecordProblem problem =
        FormatRecord(args.section, args.client, args.key, hex, out, outSize);
    return problem == RecordProblem::kNone ? nullptr : RecordProblemText(problem);
  }
  const int written = std::snprintf(out, outSize, "%s\n", hex);
  if (written < 0 || static_cast<std::size_t>(written) >= outSize) {
    if (outSize > 0) {
      out[0] = '\0';
    }
    return "the value does not fit a stored value";
  }
  return nullptr;
}

}  // namespace valkoris
