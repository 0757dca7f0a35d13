#ifndef VALKORIS_COMMON_TEXT_ESCAPE_H
#define VALKORIS_COMMON_TEXT_ESCAPE_H

#include <cstddef>

#include "common/text_buffer.h"

namespace valkoris {

// Texts from outside the program (file names, data source names, the
// drivers' messages, arguments) go into every output through one of these,
// so that no byte can break the format. UTF-8 is well-formed as RFC 3629
// says: no overlong forms, no surrogates, nothing above U+10FFFF.

// The bytes of the sequence at text (remaining bytes left, at least 1): a
// well-formed sequence of 1 to 4 bytes (valid), or else the maximal subpart
// of an ill-formed one, as the Unicode standard counts them (a cut-off
// sequence is one, a stray byte is one; at least 1 byte).
std::size_t Utf8Sequence(const unsigned char* text, std::size_t remaining, bool& valid);

// True when the bytes are text a person can read: well-formed UTF-8 without
// control characters (C0, DEL, C1). An empty text is text.
bool IsShowableText(const char* data, std::size_t length);

// Which bytes EscapeBytes shows as they are.
enum class ByteEscape {
  kAscii,  // printable ASCII only
  kUtf8,   // printable ASCII and well-formed UTF-8 from U+00A0 up
};

// The bytes as one line that tells every byte apart: '\' is doubled; tab,
// line feed and carriage return are \t, \n and \r; every other byte that
// is not shown as itself is \xHH (upper-case hexadecimal). Two different
// inputs never give the same text.
void AppendEscapedBytes(TextBuffer& out, const char* data, std::size_t length, ByteEscape escape);

// A JSON string (RFC 8259) with its quotes: '"' and '\' escaped, control
// characters as \n, \r, \t or \u00XX, and each byte that is not part of
// well-formed UTF-8 as the unpaired surrogate \uDCXX (XX the byte), which
// no well-formed text decodes to: a reader tells every name apart, and
// Python's "surrogateescape" gives back the original bytes.
void AppendJsonString(TextBuffer& out, const char* text);

// A label value of the Prometheus text format, without the quotes: the
// text escaped by AppendEscapedBytes (kUtf8), so that label values are
// valid UTF-8 on one line and distinct names stay distinct, then written
// with the format's own escapes for '\' and '"'.
void AppendPrometheusLabelValue(TextBuffer& out, const char* text);

// A name (a file's path) in a monitoring plug-in line: as
// AppendEscapedBytes with kUtf8, and '|', which starts the performance
// data, as \x7C: one line, and names that differ stay different.
void AppendPluginName(TextBuffer& out, const char* text);

// Text of a monitoring plug-in line: control bytes (line breaks included)
// become a space and '|', which starts the performance data, becomes '/';
// bytes that are not well-formed UTF-8 become U+FFFD, one for each maximal
// subpart, so that the line is valid UTF-8.
void AppendPluginText(TextBuffer& out, const char* text);

}  // namespace valkoris

#endif
