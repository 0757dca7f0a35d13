#ifndef VALKORIS_MONITOR_TEXT_ESCAPE_H
#define VALKORIS_MONITOR_TEXT_ESCAPE_H

#include <cstddef>

#include "monitor/text_buffer.h"

namespace valkoris {

// Texts from outside the program (file names, data source names, the
// drivers' messages, arguments) go into every output format through one of
// these, so that no byte can break the format. In all three, bytes that are
// not well-formed UTF-8 (RFC 3629: no overlong forms, no surrogates, nothing
// above U+10FFFF) are replaced by U+FFFD, the replacement character, one for
// each maximal subpart as the Unicode standard recommends (a cut-off
// sequence is one, a stray byte is one): the outputs are always valid UTF-8,
// and a reader that decodes the original bytes with replacement gets the
// same text.

// The bytes of the sequence at text (remaining bytes left, at least 1): a
// well-formed sequence of 1 to 4 bytes (valid), or else the maximal subpart
// that stands for one replacement character (at least 1 byte).
std::size_t Utf8Sequence(const unsigned char* text, std::size_t remaining, bool& valid);

// A JSON string (RFC 8259) with its quotes: '"' and '\' escaped, control
// bytes as \n, \r, \t or \u00XX.
void AppendJsonString(TextBuffer& out, const char* text);

// A label value of the Prometheus text format, without the quotes: '\',
// '"' and line feed escaped as the format defines; the other control bytes,
// for which it has no escape, become a space.
void AppendPrometheusLabelValue(TextBuffer& out, const char* text);

// Text of a monitoring plug-in line: control bytes (line breaks included)
// become a space and '|', which starts the performance data, becomes '/'.
void AppendPluginText(TextBuffer& out, const char* text);

}  // namespace valkoris

#endif
