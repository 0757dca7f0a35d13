#ifndef VALKORIS_DIAGNOSE_REPORT_H
#define VALKORIS_DIAGNOSE_REPORT_H

#include <cstddef>

#include "common/printf_format.h"

namespace valkoris::diagnose {

// The report of valkoris-diagnose: sections of plain ASCII lines on standard
// output. A finding is one line that starts with its mark (OK, WARNING or
// PROBLEM); a fact is an indented line without a mark. The marks found
// decide the exit status.

enum class ReportMark { kOk, kWarning, kProblem };

void ResetReport();
void BeginSection(int number, const char* title);
void Fact(const char* format, ...) VALKORIS_PRINTF(1, 2);
void Ok(const char* format, ...) VALKORIS_PRINTF(1, 2);
void Warning(const char* format, ...) VALKORIS_PRINTF(1, 2);
void Problem(const char* format, ...) VALKORIS_PRINTF(1, 2);

int ReportWarnings();
int ReportProblems();
// 0 when nothing was found, 1 for warnings only, 2 when there is a problem.
int ReportStatus();
// The closing line: the counts and the status.
void EndReport();

// The room of one escaped text: each byte takes at most four characters
// (\xHH), so a path of 4096 bytes fits whole.
constexpr std::size_t kShownBytes = 4 * 4096 + 4;

// Text from outside the program (values, paths, names, driver messages) in
// printable ASCII, by the byte escapes of common/text_escape.h: a backslash
// is doubled, tab, line feed and carriage return are written \t, \n and
// \r, every other byte below 0x20 or from 0x7F up as \xHH. Each result is
// a value of its own, so Escaped(path).text stays valid for the whole
// statement it is written in. Text longer than the room is cut and ends
// with "...".
struct ShownText {
  char text[kShownBytes];
};
ShownText Escaped(const char* text);
ShownText EscapedBytes(const char* data, std::size_t length);

// True when the bytes hold a control byte: below 0x20, or 0x7F.
bool HoldsControlByte(const char* data, std::size_t length);

}  // namespace valkoris::diagnose

#endif
