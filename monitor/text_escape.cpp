/*
 * Copies outside text into a TextBuffer so that it fits one of three output formats. The three
 * public functions share one loop, which sends bytes from 0x80 up through Utf8Sequence and treats
 * ASCII bytes by the rules of the chosen format. Utf8Sequence tells the loop both whether a
 * sequence may be copied and how far to move on.
 */
#include "monitor/text_escape.h"

#include <cstring>

namespace valkoris {

namespace {

const char kReplacement[] = "\xEF\xBF\xBD";  // U+FFFD in UTF-8

bool IsContinuation(unsigned char byte) { return (byte & 0xC0) == 0x80; }

enum class Escaping { kJson, kPrometheus, kPlugin };

// Appends the text byte by byte, with the escape of one format.
void AppendEscaped(TextBuffer& out, const char* text, Escaping escaping) {
  // Unsigned bytes are needed here: with a signed char, the comparison with 0x80 below would miss
  // the bytes of multi-byte sequences.
  const auto* bytes = reinterpret_cast<const unsigned char*>(text);
  const std::size_t length = std::strlen(text);
  std::size_t i = 0;
  while (i < length) {
    const unsigned char byte = bytes[i];
    if (byte >= 0x80) {
      bool valid = false;
      const std::size_t sequence = Utf8Sequence(bytes + i, length - i, valid);
      if (valid) {
        out.Append(text + i, sequence);
      } else {
        out.Append(kReplacement, sizeof kReplacement - 1);
      }
      // The step is at least 1 even for a bad byte, so the loop always ends.
      i += sequence;
      continue;
    }
    ++i;
    switch (escaping) {
      case Escaping::kJson:
        if (byte == '"' || byte == '\\') {
          out.AppendChar('\\');
          out.AppendChar(static_cast<char>(byte));
        } else if (byte == '\n') {
          out.Append("\\n", 2);
        } else if (byte == '\r') {
          out.Append("\\r", 2);
        } else if (byte == '\t') {
          out.Append("\\t", 2);
        } else if (byte < 0x20) {
          out.Format("\\u%04x", byte);
        } else {
          out.AppendChar(static_cast<char>(byte));
        }
        break;
      case Escaping::kPrometheus:
        if (byte == '"' || byte == '\\') {
          out.AppendChar('\\');
          out.AppendChar(static_cast<char>(byte));
        } else if (byte == '\n') {
          out.Append("\\n", 2);
        } else if (byte < 0x20 || byte == 0x7F) {
          out.AppendChar(' ');
        } else {
          out.AppendChar(static_cast<char>(byte));
        }
        break;
      case Escaping::kPlugin:
        if (byte < 0x20 || byte == 0x7F) {
          out.AppendChar(' ');
        } else if (byte == '|') {
          out.AppendChar('/');
        } else {
          out.AppendChar(static_cast<char>(byte));
        }
        break;
    }
  }
}

}  // namespace

std::size_t Utf8Sequence(const unsigned char* text, std::size_t remaining, bool& valid) {
  valid = false;
  const unsigned char first = text[0];
  if (first < 0x80) {
    valid = true;
    return 1;
  }
  std::size_t length = 0;
  // The narrower ranges set below lie within 0x80 to 0xBF, so the one range test on the second
  // byte also proves that it is a continuation byte.
  unsigned char low = 0x80;  // the range of the second byte
  unsigned char high = 0xBF;
  if (first >= 0xC2 && first <= 0xDF) {
    length = 2;
  } else if (first >= 0xE0 && first <= 0xEF) {
    length = 3;
    if (first == 0xE0) {
      low = 0xA0;  // no overlong three-byte forms
    } else if (first == 0xED) {
      high = 0x9F;  // no surrogates
    }
  } else if (first >= 0xF0 && first <= 0xF4) {
    length = 4;
    if (first == 0xF0) {
      low = 0x90;  // no overlong four-byte forms
    } else if (first == 0xF4) {
      high = 0x8F;  // nothing above U+10FFFF
    }
  } else {
    return 1;  // a continuation byte, an overlong two-byte lead, or 0xF5 and up
  }
  // Only the lead byte is consumed here, and the second byte is looked at afresh as a possible
  // start. ED A0 80 (a surrogate) thus gives three replacements, since A0 and 80 are then stray
  // bytes.
  if (remaining < 2 || text[1] < low || text[1] > high) {
    return 1;
  }
  // The bytes before i were a good beginning, so they count as one unit. E2 82 at the end of the
  // text returns 2 and gives one replacement; E2 82 41 also returns 2, and the 41 is then kept as
  // the letter A.
  for (std::size_t i = 2; i < length; ++i) {
    if (remaining <= i || !IsContinuation(text[i])) {
      return i;
    }
  }
  valid = true;
  return length;
}

void AppendJsonString(TextBuffer& out, const char* text) {
  out.AppendChar('"');
  AppendEscaped(out, text, Escaping::kJson);
  out.AppendChar('"');
}

void AppendPrometheusLabelValue(TextBuffer& out, const char* text) {
  AppendEscaped(out, text, Escaping::kPrometheus);
}

void AppendPluginText(TextBuffer& out, const char* text) {
  AppendEscaped(out, text, Escaping::kPlugin);
}

}  // namespace valkoris
