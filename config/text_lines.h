#ifndef VALKORIS_CONFIG_TEXT_LINES_H
#define VALKORIS_CONFIG_TEXT_LINES_H

#include <cstddef>

#include "config/regular_file.h"

namespace valkoris {

// Reads a file line by line with fixed text rules that hold on every platform:
// a line ends after its line feed; a carriage return directly before a line
// feed is dropped, any other one is an ordinary character; the byte 0x1A ends
// the file. Reads go through one buffer, not a call per byte.
constexpr std::size_t kTextBufferBytes = 64 * 1024;
// The largest room a caller may give a line.
constexpr std::size_t kMaxLineRoom = 1024;

// One line as read: length characters at text, its line feed included when
// it has one, not terminated. A zero byte read inside the line is among the
// characters; the lookup ends the line's text there.
struct TextLine {
  const char* text;
  std::size_t length;
  bool carriageReturnDropped;  // the line ended with CR LF
  bool split;                  // the room was filled before a line end
  bool endOfText;              // a 0x1A ended the file inside or after this line
  char storage[kMaxLineRoom];  // where the line is copied when it cannot be lent
};

struct TextLines {
  int fd;
  bool ended;         // end of file or 0x1A seen: nothing more is delivered
  bool sawEndOfText;  // a 0x1A ended the file
  std::size_t position;
  std::size_t filled;
  // Where the next carriage return, 0x1A and zero byte are in the buffer, at
  // or after position; filled when there is none. Each is looked for once
  // per buffer (and again only when passed), so that a plain line is found
  // by its line feed alone and lent straight from the buffer.
  std::size_t nextCarriageReturn;
  std::size_t nextEndOfText;
  std::size_t nextZero;
  // The two most recent lines. A line stays valid until the second read
  // after it, so that a record's header line outlives the read of its
  // entry line; a refill that moves the buffer copies a lent line first.
  TextLine slots[2];
  int current;
  unsigned char buffer[kTextBufferBytes];
};

// Opens path, a regular file, for reading. Returns why it failed otherwise.
FileOpenResult OpenTextLines(TextLines& lines, const char* path);
void CloseTextLines(TextLines& lines);

// Reads the next line, at most room characters (1 to kMaxLineRoom)
// including its line feed; a longer line is split and its rest is read as
// the next line. Returns nullptr when not a single character could be read.
const TextLine* ReadTextLine(TextLines& lines, std::size_t room);

}  // namespace valkoris

#endif
