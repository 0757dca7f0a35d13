#ifndef VALKORIS_CONFIG_TEXT_LINES_H
#define VALKORIS_CONFIG_TEXT_LINES_H

#include <cstddef>

namespace valkoris {

// Reads a file line by line with fixed text rules that hold on every platform:
// a line ends after its line feed; a carriage return directly before a line
// feed is dropped, any other one is an ordinary character; the byte 0x1A ends
// the file. Reads go through one buffer, not a call per byte.
constexpr std::size_t kTextBufferBytes = 64 * 1024;

struct TextLines {
  int fd;
  bool ended;  // end of file or 0x1A seen: nothing more is delivered
  std::size_t position;
  std::size_t filled;
  // Where the next carriage return, 0x1A and zero byte are in the buffer, at
  // or after position; filled when there is none. Each is looked for once
  // per buffer (and again only when passed), so that a line is found by its
  // line feed alone.
  std::size_t nextCarriageReturn;
  std::size_t nextEndOfText;
  std::size_t nextZero;
  unsigned char buffer[kTextBufferBytes];
};

// Opens path for reading. Returns false when it cannot be opened.
bool OpenTextLines(TextLines& lines, const char* path);
void CloseTextLines(TextLines& lines);

// Reads the next line into out, at most room characters including its line
// feed; a longer line is split and its rest is read as the next line. out
// holds room + 1 bytes and is terminated after the characters read; a zero
// byte read inside the line stays in out, and so ends its text there. Returns
// false when not a single character could be read.
bool ReadTextLine(TextLines& lines, char* out, std::size_t room);

// The common case of ReadTextLine without a copy: when the next line lies
// whole in the buffer, ends with a line feed within room characters and
// holds no carriage return, 0x1A or zero byte, takes it and points text at
// it (length characters, the line feed included, not terminated; valid until
// the next ReadTextLine). Otherwise takes nothing and returns false: then
// ReadTextLine reads the line.
bool TakePlainLine(TextLines& lines, std::size_t room, const char** text, std::size_t* length);

}  // namespace valkoris

#endif
