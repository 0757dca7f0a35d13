#include "diagnose/report.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

namespace valkoris::diagnose {

namespace {

int Warnings = 0;
int Problems = 0;

// Each byte takes at most four characters (\xHH); a path of 4096 bytes
// fits whole.
constexpr std::size_t kEscapedRoom = 4 * 4096 + 4;
constexpr int kEscapedBuffers = 8;
char EscapedText[kEscapedBuffers][kEscapedRoom];
int NextBuffer = 0;

// Each line is handed on whole as soon as it is known, so that a report
// that is killed (or whose reader stops) keeps every finding made so far.
void Line(const char* lead, const char* format, va_list arguments) {
  std::fputs(lead, stdout);
  std::vprintf(format, arguments);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

}  // namespace

void ResetReport() {
  Warnings = 0;
  Problems = 0;
}

void BeginSection(int number, const char* title) {
  std::printf("\n%d. %s\n", number, title);
  std::fflush(stdout);
}

void Fact(const char* format, ...) {
  va_list arguments;
  va_start(arguments, format);
  Line("    ", format, arguments);
  va_end(arguments);
}

void Ok(const char* format, ...) {
  va_list arguments;
  va_start(arguments, format);
  Line("  OK: ", format, arguments);
  va_end(arguments);
}

void Warning(const char* format, ...) {
  ++Warnings;
  va_list arguments;
  va_start(arguments, format);
  Line("  WARNING: ", format, arguments);
  va_end(arguments);
}

void Problem(const char* format, ...) {
  ++Problems;
  va_list arguments;
  va_start(arguments, format);
  Line("  PROBLEM: ", format, arguments);
  va_end(arguments);
}

int ReportWarnings() { return Warnings; }
int ReportProblems() { return Problems; }

int ReportStatus() {
  if (Problems > 0) {
    return 2;
  }
  return Warnings > 0 ? 1 : 0;
}

void EndReport() {
  static const char* const kVerdicts[] = {"nothing found", "warnings only",
                                          "a problem that makes the check fail"};
  const int status = ReportStatus();
  std::printf("\nResult: %d problem%s, %d warning%s: %s (status %d)\n", Problems,
              Problems == 1 ? "" : "s", Warnings, Warnings == 1 ? "" : "s", kVerdicts[status],
              status);
}

const char* EscapedBytes(const char* data, std::size_t length) {
  char* out = EscapedText[NextBuffer];
  NextBuffer = (NextBuffer + 1) % kEscapedBuffers;
  static const char kDigits[] = "0123456789ABCDEF";
  // Room for the longest escape and the "..." of a cut text.
  const std::size_t limit = kEscapedRoom - 4 - 4;
  std::size_t used = 0;
  for (std::size_t i = 0; i < length; ++i) {
    if (used >= limit) {
      std::memcpy(out + used, "...", 3);
      used += 3;
      break;
    }
    const unsigned char byte = static_cast<unsigned char>(data[i]);
    if (byte == '\\') {
      out[used++] = '\\';
      out[used++] = static_cast<char>(byte);
    } else if (byte == '\t' || byte == '\n' || byte == '\r') {
      out[used++] = '\\';
      out[used++] = byte == '\t' ? 't' : (byte == '\n' ? 'n' : 'r');
    } else if (byte < 0x20 || byte >= 0x7F) {
      out[used++] = '\\';
      out[used++] = 'x';
      out[used++] = kDigits[byte >> 4];
      out[used++] = kDigits[byte & 0x0F];
    } else {
      out[used++] = static_cast<char>(byte);
    }
  }
  out[used] = '\0';
  return out;
}

const char* Escaped(const char* text) {
  return EscapedBytes(text == nullptr ? "" : text, text == nullptr ? 0 : std::strlen(text));
}

bool HoldsControlByte(const char* data, std::size_t length) {
  for (std::size_t i = 0; i < length; ++i) {
    const unsigned char byte = static_cast<unsigned char>(data[i]);
    if (byte < 0x20 || byte == 0x7F) {
      return true;
    }
  }
  return false;
}

}  // namespace valkoris::diagnose
