#ifndef VALKORIS_CONFIG_TEXT_START_H
#define VALKORIS_CONFIG_TEXT_START_H

namespace valkoris {

// How a text file begins: a byte-order mark, or the zero bytes of UTF-16.
// The lookup reads single bytes, so either is a reason of its own why a
// file does not read as it shows in an editor.
enum class TextStart { kPlain, kUtf8Mark, kUtf16LittleEndian, kUtf16BigEndian };

// Reads the first bytes of a regular file (nothing else is opened); kPlain
// when it cannot be read. The bytes read are wiped: it may be the key file.
TextStart ReadTextStart(const char* path);

// The same from a descriptor open at the file's start, which is read from
// and left open.
TextStart ReadTextStartOf(int fd);

// "a UTF-8 byte-order mark (EF BB BF)", "UTF-16, little-endian" ...
const char* TextStartWords(TextStart start);

// How to write a file as ASCII with the platform's own tools, as words
// that follow "write it as ASCII": "(iconv -f UTF-16 -t ASCII)" on POSIX,
// PowerShell's Get-Content | Set-Content -Encoding ascii on Windows
// (text_start_posix.cpp, text_start_windows.cpp).
const char* AsciiRewriteAdvice();

}  // namespace valkoris

#endif
