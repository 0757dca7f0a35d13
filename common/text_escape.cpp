#include "common/text_escape.h"

#include <cstring>

namespace valkoris {

namespace {

const char kReplacement[] = "\xEF\xBF\xBD";  // U+FFFD in UTF-8
const char kHexDigits[] = "0123456789ABCDEF";

bool IsContinuation(unsigned char byte) { return (byte & 0xC0) == 0x80; }

bool IsAsciiControl(unsigned char byte) { return byte < 0x20 || byte == 0x7F; }

// U+0080 to U+009F, the C1 controls: C2 80 to C2 9F.
bool IsC1Control(const unsigned char* sequence, std::size_t length) {
  return length == 2 && sequence[0] == 0xC2 && sequence[1] < 0xA0;
}

// How the escaped text is written: as it is, or with '\' and '"' escaped
// once more for a format that quotes it.
void Put(TextBuffer& out, const char* text, std::size_t length, bool quoted) {
  if (!quoted) {
    out.Append(text, length);
    return;
  }
  for (std::size_t i = 0; i < length; ++i) {
    if (text[i] == '\\' || text[i] == '"') {
      out.AppendChar('\\');
    }
    out.AppendChar(text[i]);
  }
}

// alsoEscaped: printable ASCII bytes that are written \xHH all the same.
void EscapeBytes(TextBuffer& out, const char* data, std::size_t length, ByteEscape escape,
                 bool quoted, const char* alsoEscaped = "") {
  const auto* bytes = reinterpret_cast<const unsigned char*>(data);
  std::size_t i = 0;
  while (i < length) {
    const unsigned char byte = bytes[i];
    std::size_t sequence = 1;
    bool shown = false;
    if (byte < 0x80) {
      shown = !IsAsciiControl(byte) && std::strchr(alsoEscaped, byte) == nullptr;
    } else if (escape == ByteEscape::kUtf8) {
      bool valid = false;
      sequence = Utf8Sequence(bytes + i, length - i, valid);
      shown = valid && !IsC1Control(bytes + i, sequence);
    }
    if (shown && byte == '\\') {
      Put(out, "\\\\", 2, quoted);
    } else if (shown) {
      Put(out, data + i, sequence, quoted);
    } else if (byte == '\t' || byte == '\n' || byte == '\r') {
      const char escaped[2] = {'\\', byte == '\t' ? 't' : (byte == '\n' ? 'n' : 'r')};
      Put(out, escaped, 2, quoted);
    } else {
      // Each byte of an ill-formed or control sequence on its own.
      for (std::size_t k = 0; k < sequence; ++k) {
        const unsigned char b = bytes[i + k];
        const char escaped[4] = {'\\', 'x', kHexDigits[b >> 4], kHexDigits[b & 0x0F]};
        Put(out, escaped, 4, quoted);
      }
    }
    i += sequence;
  }
}

// Appends the text: well-formed sequences from 0x80 up as they are, each
// byte below 0x80 through ascii, each ill-formed sequence (its maximal
// subpart) through invalid.
void AppendUtf8Walk(TextBuffer& out, const char* text, void (*ascii)(TextBuffer&, unsigned char),
                    void (*invalid)(TextBuffer&, const unsigned char*, std::size_t)) {
  const auto* bytes = reinterpret_cast<const unsigned char*>(text);
  const std::size_t length = std::strlen(text);
  std::size_t i = 0;
  while (i < length) {
    if (bytes[i] < 0x80) {
      ascii(out, bytes[i++]);
      continue;
    }
    bool valid = false;
    const std::size_t sequence = Utf8Sequence(bytes + i, length - i, valid);
    if (valid) {
      out.Append(text + i, sequence);
    } else {
      invalid(out, bytes + i, sequence);
    }
    i += sequence;
  }
}

void AppendJsonAscii(TextBuffer& out, unsigned char byte) {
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
}

// Each byte as the unpaired surrogate U+DC00 + byte, as Python's
// "surrogateescape" writes it.
void AppendJsonInvalid(TextBuffer& out, const unsigned char* bytes, std::size_t length) {
  for (std::size_t k = 0; k < length; ++k) {
    out.Format("\\udc%02x", bytes[k]);
  }
}

void AppendPluginAscii(TextBuffer& out, unsigned char byte) {
  if (IsAsciiControl(byte)) {
    out.AppendChar(' ');
  } else if (byte == '|') {
    out.AppendChar('/');
  } else {
    out.AppendChar(static_cast<char>(byte));
  }
}

void AppendReplacement(TextBuffer& out, const unsigned char*, std::size_t) {
  out.Append(kReplacement, sizeof kReplacement - 1);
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
  if (remaining < 2 || text[1] < low || text[1] > high) {
    return 1;
  }
  for (std::size_t i = 2; i < length; ++i) {
    if (remaining <= i || !IsContinuation(text[i])) {
      return i;
    }
  }
  valid = true;
  return length;
}

bool IsShowableText(const char* data, std::size_t length) {
  const auto* bytes = reinterpret_cast<const unsigned char*>(data);
  std::size_t i = 0;
  while (i < length) {
    bool valid = false;
    const std::size_t sequence = Utf8Sequence(bytes + i, length - i, valid);
    if (!valid || (sequence == 1 && IsAsciiControl(bytes[i])) || IsC1Control(bytes + i, sequence)) {
      return false;
    }
    i += sequence;
  }
  return true;
}

void AppendEscapedBytes(TextBuffer& out, const char* data, std::size_t length, ByteEscape escape) {
  EscapeBytes(out, data, length, escape, false);
}

void AppendJsonString(TextBuffer& out, const char* text) {
  out.AppendChar('"');
  AppendUtf8Walk(out, text, AppendJsonAscii, AppendJsonInvalid);
  out.AppendChar('"');
}

void AppendPrometheusLabelValue(TextBuffer& out, const char* text) {
  EscapeBytes(out, text, std::strlen(text), ByteEscape::kUtf8, true);
}

void AppendPluginName(TextBuffer& out, const char* text) {
  EscapeBytes(out, text, std::strlen(text), ByteEscape::kUtf8, false, "|");
}

void AppendPluginText(TextBuffer& out, const char* text) {
  AppendUtf8Walk(out, text, AppendPluginAscii, AppendReplacement);
}

}  // namespace valkoris
