#ifndef VALKORIS_ENCRYPT_ENCRYPT_INPUT_H
#define VALKORIS_ENCRYPT_ENCRYPT_INPUT_H

#include <cstddef>

#include "config/record_format.h"
#include "config/value_key.h"

// The parts of valkoris-encrypt that take untrusted text: its arguments,
// the value on standard input, and the record made of both. The program and
// its fuzz target call the same functions.
namespace valkoris {

struct EncryptArgs {
  const char* keyFile;
  const char* section;  // these three are all set (-r) or all null
  const char* client;
  const char* key;
};

// [-k KEYFILE] [-r SECTION CLIENT KEY], each at most once in any order (a
// later one replaces an earlier one). Returns false for anything else;
// args.keyFile is defaultKeyFile unless -k names another.
bool ParseEncryptArgs(int argc, const char* const* argv, const char* defaultKeyFile,
                      EncryptArgs& args);

// Why the fields of -r cannot make a record, checked before the value is
// read; nullptr when they can (or without -r).
const char* RecordFieldsProblem(const EncryptArgs& args);

// Standard input that is not a terminal is read to its end, but never more
// than this: more is refused at once, whatever follows.
constexpr std::size_t kInputLimit = 512;
// The buffer that holds the input and then the value taken from it.
constexpr std::size_t kInputBufferBytes = kInputLimit + 1;

enum class InputProblem {
  kNone,
  kTooLong,     // more than kInputLimit bytes, or the line does not fit
  kZeroByte,    // the line holds a zero byte
  kNotOneLine,  // something other than line ends after the first line
  kReadError,
};

// Takes the value out of size input bytes in buffer (bufferSize bytes, more
// than size): the first line without its line feed and a carriage return
// before it. After the first line only line ends (LF, CR LF) may follow.
// On kNone the value is left terminated at the start of buffer and *length
// is its length; on any problem the buffer is wiped.
InputProblem TakeValueLine(char* buffer, std::size_t bufferSize, std::size_t size,
                           std::size_t* length);

// Reads fd (not a terminal) to its end into buffer (kInputBufferBytes) and
// takes the value out of it, as TakeValueLine does.
InputProblem ReadValueStream(int fd, char* buffer, std::size_t* length);

// A fixed English sentence for a problem.
const char* InputProblemText(InputProblem problem);

// Why the value cannot be written for these arguments (empty, too long for
// a stored value, too long for a connection value); nullptr when it can.
const char* ValueProblem(const EncryptArgs& args, const char* value, std::size_t length);

// Encrypts the value with key and writes what the program prints into out
// (outSize bytes, always terminated): the hexadecimal text and a line feed,
// or with -r the whole record. Returns nullptr, or the problem with out
// left empty.
const char* MakeEncryptOutput(const EncryptArgs& args, const char* value,
                              const ValueKeySetting& key, char* out, std::size_t outSize);

// The buffer MakeEncryptOutput needs for any arguments: a record is the
// longest output.
constexpr std::size_t kEncryptOutputBytes = kRecordBytes;

}  // namespace valkoris

#endif
