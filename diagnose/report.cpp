/*
 * Writes the report to stdout and counts its warnings and problems, from which ReportStatus
 * derives the final status. ResetReport clears both counters, which are plain globals without
 * locking, so a second report in the same process needs it first. Escaped and EscapedBytes return
 * their text by value, so one call can use several results at once.
 */
#include "diagnose/report.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "common/bounded_copy.h"
#include "common/text_buffer.h"
#include "common/text_escape.h"

namespace valkoris::diagnose {

namespace {

int Warnings = 0;
int Problems = 0;

void Line(const char* lead, const char* format, va_list arguments) {
  std::fputs(lead, stdout);
  std::vprintf(format, arguments);
  std::fputc('\n', stdout);
  // Flushed per line, so what is written so far stays visible if a later step hangs or ends the
  // process.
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

// Problems outrank warnings: one problem and three warnings give 2.
int ReportStatus() {
  if (Problems > 0) {
    return 2;
  }
  return Warnings > 0 ? 1 : 0;
}

void EndReport() {
  // Indexed by ReportStatus, so the order must stay that of 0, 1 and 2.
  static const char* const kVerdicts[] = {"nothing found", "warnings only",
                                          "a problem that makes the check fail"};
  const int status = ReportStatus();
  std::printf("\nResult: %d problem%s, %d warning%s: %s (status %d)\n", Problems,
              Problems == 1 ? "" : "s", Warnings, Warnings == 1 ? "" : "s", kVerdicts[status],
              status);
}

ShownText EscapedBytes(const char* data, std::size_t length) {
  ShownText shown;
  // Room for the longest escape and the "..." of a cut text. Each byte is
  // escaped on its own, so the text is cut between two escapes.
  constexpr std::size_t kLimit = kShownBytes - 4 - 4;
  TextBuffer out(kShownBytes);
  std::size_t at = 0;
  for (; at < length && out.size() < kLimit; ++at) {
    AppendEscapedBytes(out, data + at, 1, ByteEscape::kAscii);
  }
  // Bytes are left over only when the limit stopped the loop; a text that ends exactly there gets
  // no dots.
  if (at < length) {
    out.Append("...", 3);
  }
  CopyBounded(shown.text, sizeof shown.text, out.data());
  return shown;
}

ShownText Escaped(const char* text) {
  return EscapedBytes(text == nullptr ? "" : text, text == nullptr ? 0 : std::strlen(text));
}

bool HoldsControlByte(const char* data, std::size_t length) {
  for (std::size_t i = 0; i < length; ++i) {
    // Where char is signed, a UTF-8 byte such as 0xC3 would be negative without the cast and count
    // as below 0x20.
    const unsigned char byte = static_cast<unsigned char>(data[i]);
    if (byte < 0x20 || byte == 0x7F) {
      return true;
    }
  }
  return false;
}

}  // namespace valkoris::diagnose
