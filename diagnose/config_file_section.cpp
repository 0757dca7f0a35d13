// Section 1: the configuration file, and its lines exactly as the lookup
// reads them: header and entry lines in turn, each with its room, through
// the same line reader.

#include <cstdio>
#include <cstring>

#include <sys/stat.h>
#include <unistd.h>

#include "config/file_identity.h"
#include "config/record_format.h"
#include "config/text_lines.h"
#include "diagnose/report.h"
#include "diagnose/sections.h"

namespace valkoris::diagnose {

namespace {

// The reader is large (its read buffer) and used by one scan at a time.
TextLines ScanLines;

// Line numbers of one kind of finding: the first few, and how many there are.
constexpr int kListedLines = 5;

struct LineList {
  long count;
  long lines[kListedLines];
};

void Note(LineList& list, long line) {
  if (list.count < kListedLines) {
    list.lines[list.count] = line;
  }
  ++list.count;
}

// "3, 8 and 12" or "3, 8, 12, 14, 20 and 7 more".
struct LineListText {
  char text[256];
};

LineListText ListText(const LineList& list) {
  LineListText listed = {};
  char* text = listed.text;
  constexpr std::size_t kRoom = sizeof listed.text;
  std::size_t used = 0;
  const long shown = list.count < kListedLines ? list.count : kListedLines;
  for (long i = 0; i < shown && used < kRoom; ++i) {
    const char* glue = i == 0 ? "" : (i + 1 == shown && list.count == shown ? " and " : ", ");
    const int n = std::snprintf(text + used, kRoom - used, "%s%ld", glue, list.lines[i]);
    used += n > 0 ? static_cast<std::size_t>(n) : 0;
  }
  if (list.count > shown && used < kRoom) {
    std::snprintf(text + used, kRoom - used, " and %ld more", list.count - shown);
  }
  return listed;
}

struct Split {
  long readLine;  // the part that filled the room; its rest is readLine + 1
  long fileLine;
  bool header;
};

struct LineScan {
  long lines;  // as read: a split line counts as two
  long records;
  long lineFeedLines;
  long crLfLines;
  long firstLineFeed;
  long firstCrLf;
  long unendedLine;  // the last line, when it has no line end
  LineList zeroBytes;
  LineList loneCarriageReturns;
  long splitCount;
  Split splits[kListedLines];
  bool endOfText;
  long endOfTextLine;
  unsigned long long endOfTextOffset;
  unsigned long long consumed;  // bytes read before a Ctrl-Z
  long orphanHeader;            // a header line without its entry line
};

void Scan(const char* path, LineScan& scan) {
  std::memset(&scan, 0, sizeof scan);
  if (OpenTextLines(ScanLines, path) != FileOpenResult::kOpened) {
    return;
  }
  bool header = true;
  long fileLine = 1;
  while (const TextLine* line =
             ReadTextLine(ScanLines, header ? kHeaderLineRoom : kEntryLineRoom)) {
    const long readLine = ++scan.lines;
    if (std::memchr(line->text, '\0', line->length) != nullptr) {
      Note(scan.zeroBytes, readLine);
    }
    // A carriage return before a line feed has been dropped: any other one
    // is part of the text.
    if (std::memchr(line->text, '\r', line->length) != nullptr) {
      Note(scan.loneCarriageReturns, readLine);
    }
    if (line->split) {
      if (scan.splitCount < kListedLines) {
        scan.splits[scan.splitCount] = {readLine, fileLine, header};
      }
      ++scan.splitCount;
    }
    scan.consumed += line->length + (line->carriageReturnDropped ? 1 : 0);
    const bool lineFeed = line->length > 0 && line->text[line->length - 1] == '\n';
    if (lineFeed) {
      if (line->carriageReturnDropped) {
        if (scan.crLfLines++ == 0) scan.firstCrLf = readLine;
      } else {
        if (scan.lineFeedLines++ == 0) scan.firstLineFeed = readLine;
      }
      ++fileLine;
    } else if (!line->split && !line->endOfText) {
      scan.unendedLine = readLine;
    }
    if (line->endOfText) {
      scan.endOfText = true;
      scan.endOfTextLine = readLine;
    }
    if (!header) {
      ++scan.records;
    }
    header = !header;
  }
  if (!header) {
    scan.orphanHeader = scan.lines;
  }
  // A Ctrl-Z at the very start of a line ends the file before any of its
  // characters: the reader delivers no line for it.
  if (ScanLines.sawEndOfText && !scan.endOfText) {
    scan.endOfText = true;
    scan.endOfTextLine = scan.lines + 1;
  }
  scan.endOfTextOffset = scan.consumed;
  CloseTextLines(ScanLines);
}

void ReportLines(const LineScan& scan, TextStart start, unsigned long long fileSize) {
  const bool utf16 = start == TextStart::kUtf16LittleEndian || start == TextStart::kUtf16BigEndian;
  if (utf16) {
    // Every other byte is a zero byte: one finding says why.
    Warning(
        "the file is %s: the lookup reads single bytes, so no line is what it shows in an "
        "editor; write it as ASCII %s",
        TextStartWords(start), AsciiRewriteAdvice());
  } else if (start == TextStart::kUtf8Mark) {
    Warning(
        "the file begins with %s: the lookup reads it as the first three characters of the "
        "first header line",
        TextStartWords(start));
  }
  Fact("read: %ld record%s in %ld line%s (lines as read: a split line counts as two)", scan.records,
       scan.records == 1 ? "" : "s", scan.lines, scan.lines == 1 ? "" : "s");

  if (scan.lineFeedLines > 0 && scan.crLfLines > 0) {
    const bool fewerCrLf = scan.crLfLines <= scan.lineFeedLines;
    Warning("mixed line endings: %ld line%s end with LF, %ld with CR LF (the first %s at line %ld)",
            scan.lineFeedLines, scan.lineFeedLines == 1 ? "" : "s", scan.crLfLines,
            fewerCrLf ? "CR LF" : "LF", fewerCrLf ? scan.firstCrLf : scan.firstLineFeed);
  } else if (scan.crLfLines > 0) {
    Fact("line endings: CR LF (%ld line%s)", scan.crLfLines, scan.crLfLines == 1 ? "" : "s");
  } else if (scan.lineFeedLines > 0) {
    Fact("line endings: LF (%ld line%s)", scan.lineFeedLines, scan.lineFeedLines == 1 ? "" : "s");
  }
  if (scan.unendedLine > 0) {
    Fact("the last line (%ld) has no line end", scan.unendedLine);
  }
  if (scan.loneCarriageReturns.count > 0) {
    Warning(
        "a carriage return without a line feed after it in line%s %s: it is part of the "
        "text, not a line end",
        scan.loneCarriageReturns.count == 1 ? "" : "s", ListText(scan.loneCarriageReturns).text);
  }
  if (scan.endOfText) {
    const unsigned long long after =
        fileSize > scan.endOfTextOffset ? fileSize - scan.endOfTextOffset - 1 : 0;
    if (after > 0) {
      Warning(
          "a Ctrl-Z (0x1A) in line %ld, at byte %llu, ends the file: the %llu byte%s after it "
          "are never read",
          scan.endOfTextLine, scan.endOfTextOffset, after, after == 1 ? "" : "s");
    } else {
      Fact("a Ctrl-Z (0x1A) ends the file, in line %ld at byte %llu", scan.endOfTextLine,
           scan.endOfTextOffset);
    }
  }
  if (scan.zeroBytes.count > 0 && !utf16) {
    Warning("zero bytes in line%s %s: the lookup ends such a line's text at its first zero byte",
            scan.zeroBytes.count == 1 ? "" : "s", ListText(scan.zeroBytes).text);
  }
  const long shown = scan.splitCount < kListedLines ? scan.splitCount : kListedLines;
  for (long i = 0; i < shown; ++i) {
    const Split& split = scan.splits[i];
    Warning(
        "line %ld of the file (read as lines %ld and %ld) is longer than a%s line's %zu "
        "characters, line feed included, and is split: every later line is paired with "
        "another partner than it was written with",
        split.fileLine, split.readLine, split.readLine + 1, split.header ? " header" : "n entry",
        split.header ? kHeaderLineRoom : kEntryLineRoom);
  }
  if (scan.splitCount > shown) {
    Warning("%ld more lines are split for their length", scan.splitCount - shown);
  }
  if (scan.orphanHeader > 0) {
    Warning("line %ld is a header line without an entry line: no lookup reads it",
            scan.orphanHeader);
  }
  if (scan.splitCount == 0 && scan.zeroBytes.count == 0) {
    Ok("every line fits its room and holds no zero byte");
  }
}

}  // namespace

void ConfigFileSection(DiagnoseState& state) {
  BeginSection(1, "Configuration file");
  Fact("path: %s", Escaped(state.configPath).text);
  const FileFacts facts = PrintFileFacts(state.configPath);
  int fd = -1;
  int systemError = 0;
  state.configFile = OpenRegularFile(state.configPath, &fd, nullptr, &systemError);
  if (state.configFile != FileOpenResult::kOpened) {
    Problem(
        "the file cannot be opened: %s; valkoris stops with status 97 (\"MERIDOLAN.INI "
        "existiert nicht\")%s",
        OpenFailureWords(state.configFile), SystemReason(systemError).text);
    if (state.configFile == FileOpenResult::kNoPermission) {
      ReportMissingGroup(state.configPath);
    }
    return;
  }
  struct stat info;
  const bool known = fstat(fd, &info) == 0;
  if (IsSameFile(fd, state.keyFilePath)) {
    close(fd);
    // Its lines would be the key's: nothing of it is read or shown.
    Problem(
        "the configuration file is the key file %s (%s): nothing of it is read here; name the "
        "configuration file, and the key file with -k",
        Escaped(state.keyFilePath).text, kSameFileWords);
    state.configIsKeyFile = true;
    return;
  }
  ReportConfigAccess(fd, facts);
  close(fd);
  const TextStart start = ReadTextStart(state.configPath);
  LineScan scan;
  Scan(state.configPath, scan);
  ReportLines(scan, start, known ? static_cast<unsigned long long>(info.st_size) : 0);
}

}  // namespace valkoris::diagnose
