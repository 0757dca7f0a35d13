#ifndef VALKORIS_MONITOR_TEXT_ESCAPE_H
#define VALKORIS_MONITOR_TEXT_ESCAPE_H

#include <cstddef>

#include "monitor/text_buffer.h"

namespace valkoris {

// Texts from outside the program (file names, data source names, the
// drivers' messages, arguments) go into every output format through one of
// these, so that no byte can break the format. In all three a byte that is
// not part of a well-formed UTF-8 sequence (RFC 3629: no overlong forms, no
// surrogates, nothing above U+10FFFF) is replaced by U+FFFD, the
// replacement character: the outputs are always valid UTF-8.

// The length of the well-formed UTF-8 sequence at text (1 to 4), or 0 when
// the byte there starts none. remaining is the number of bytes left.
std::size_t Utf8SequenceLength(const unsigned char* text, std::size_t remaining);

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
