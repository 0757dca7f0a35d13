#ifndef VALKORIS_CONFIG_RECORD_FORMAT_H
#define VALKORIS_CONFIG_RECORD_FORMAT_H

#include <cstddef>

#include "cipher/stored_value.h"

namespace valkoris {

// The configuration file is a sequence of two-line records:
//   header line: <anything>;<section>;<anything>
//   entry line:  <client number>;<key>;<hexadecimal encrypted value>
// These are the rooms a reader gives each part; the lookup and the writer
// of records both take them from here.

constexpr std::size_t kFieldBytes = 200;        // 199 characters and a zero byte
constexpr std::size_t kHeaderLineRoom = 199;    // characters, line feed included
constexpr std::size_t kEntryLineRoom = 399;     // characters, line feed included
constexpr std::size_t kClientNumberBytes = 12;  // 11 characters and a zero byte

// Only whole 16-digit blocks of a value field are decrypted, so a stored
// value holds at most 192 digits: 96 plain bytes.
constexpr std::size_t kMaxStoredDigits =
    (kFieldBytes - 1) / kHexDigitsPerBlock * kHexDigitsPerBlock;
constexpr std::size_t kMaxPlainBytes = kMaxStoredDigits / kHexDigitsPerBlock * kBlockBytes;

// The data source name, user name and password are passed to the driver in
// fields of 23 characters; the connection refuses longer ones.
constexpr std::size_t kConnectValueMaxChars = 23;

// Why a record cannot be written so that it reads back exactly as asked.
enum class RecordProblem {
  kNone,
  kBadSection,     // empty, or holds ";", a line break, Ctrl-Z
  kBadKey,         // the same for the key
  kBadClient,      // not a decimal number other than 0 that reads back as itself
  kHeaderTooLong,  // the header line and its line end exceed their room
  kEntryTooLong,   // the entry line and its line end exceed their room
  kKeyTooLong,     // the key exceeds its field
  kValueTooLong,   // the stored value exceeds what a value field decrypts
  kNoRoom,         // the output buffer is too small
};

// The buffer a whole record needs: both lines, their line feeds, a zero byte.
constexpr std::size_t kRecordBytes = kHeaderLineRoom + kEntryLineRoom + 1;

// The bytes a line feed of a text written to standard output takes: 1 on
// POSIX systems; 2 on Windows, whose text mode writes it as CR LF. A
// record's rooms count them, so that a record written at a room's edge
// still reads back whole.
std::size_t WrittenLineEndBytes();

// Checks the fields of a record and writes it into out (outSize bytes,
// always terminated; empty on a problem):
//   <client>;<section>;\n<client>;<key>;<stored>\n
// A record written so is read back alone, after any other such record, and
// is never taken for another record's key: no field splits its line, no
// line is split by its room, and its client number is not 0.
RecordProblem FormatRecord(const char* section, const char* client, const char* key,
                           const char* stored, char* out, std::size_t outSize);

// A fixed English sentence for a problem, for messages of the tools.
const char* RecordProblemText(RecordProblem problem);

}  // namespace valkoris

#endif
