#ifndef VALKORIS_CONFIG_TEXT_LINES_H
#define VALKORIS_CONFIG_TEXT_LINES_H

#include <cstddef>
#include <cstdint>

#include "config/regular_file.h"

namespace valkoris {

// Reads a file line by line with fixed text rules that hold on every platform:
// a line ends after its line feed; a carriage return directly before a line
// feed is dropped, any other one is an ordinary character; the byte 0x1A ends
// the file. Reads go through one buffer, not a call per byte.
constexpr std::size_t kTextBufferBytes = 128 * 1024;
// The largest room a caller may give a line.
constexpr std::size_t kMaxLineRoom = 1024;

// One line as read: length characters at text, its line feed included when
// it has one, not terminated. A zero byte read inside the line is among the
// characters; the line's text, as the lookup takes it apart, ends there.
struct TextLine {
  const char* text;
  std::size_t length;
  std::size_t textLength;  // characters before the first zero byte
  // Where the first and the second ";" (the record format's field
  // separator) are within the text, -1 for each that is not there.
  int firstSeparator;
  int secondSeparator;
  bool carriageReturnDropped;  // the line ended with CR LF
  bool split;                  // the room was filled before a line end
  bool endOfText;              // a 0x1A ended the file inside or after this line
  char storage[kMaxLineRoom];  // where the line is copied when it cannot be lent
};

struct TextLines {
  int fd;  // -1 when the bytes come from memory
  // The bytes of a reader opened on memory, and the most one fill takes.
  const unsigned char* memory;
  std::size_t memorySize;
  std::size_t memoryPiece;
  bool wide;          // the processor has the wider way of finding lines
  bool ended;         // end of file or 0x1A seen: nothing more is delivered
  bool sawEndOfText;  // a 0x1A ended the file
  std::size_t position;
  std::size_t filled;
  std::size_t taken;  // bytes read from the file or the memory so far
  // The two most recent lines. A line stays valid until the second read
  // after it, so that a record's header line outlives the read of its
  // entry line; a refill that moves the buffer copies a lent line first.
  TextLine slots[2];
  int current;
  // Aligned as the processor's lines of memory are (see Refill).
  alignas(64) unsigned char buffer[kTextBufferBytes];
};

// Opens path, a regular file, for reading. Returns why it failed otherwise.
FileOpenResult OpenTextLines(TextLines& lines, const char* path);

// Reads the size bytes at data instead of a file, by the same rules and
// through the same buffer, each fill taking at most piece bytes (at least
// 1), as a read of a file may return fewer bytes than asked for. data must
// stay until the reader is closed.
void OpenTextMemory(TextLines& lines, const void* data, std::size_t size, std::size_t piece);

void CloseTextLines(TextLines& lines);

// Reads the next line, at most room characters (1 to kMaxLineRoom)
// including its line feed; a longer line is split and its rest is read as
// the next line. Returns nullptr when not a single character could be read.
const TextLine* ReadTextLine(TextLines& lines, std::size_t room);

// A line lent from the reader's buffer. Read by ReadTextLine it would be
// the same characters, except that a line ending with CR LF is lent with
// its carriage return, at text[length - 2], which ReadTextLine drops.
struct LentLine {
  const char* text;
  std::size_t length;  // its line feed included; no zero byte in it
  int firstSeparator;
  int secondSeparator;
  bool carriageReturn;  // the line ends with CR LF
};

// The two next lines at once, when both lie whole in the buffer, end with a
// line feed or CR LF within their rooms and hold no other control byte: the
// common case of a record, found without a copy. Both stay valid until the
// next read. Returns false, and reads nothing, otherwise.
bool LendLinePair(TextLines& lines, std::size_t firstRoom, std::size_t secondRoom, LentLine& first,
                  LentLine& second);

}  // namespace valkoris

#endif
