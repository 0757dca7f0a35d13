#include "config/ini_lookup.h"
#include "config/ini_lookup_detail.h"

#include <cstring>

#include "cipher/stored_value.h"
#include "common/secure_wipe.h"
#include "config/record_scan.h"

// The marks of a block of bytes, the processor's fastest way (CMake picks
// config/line_block_sse2.h or config/line_block_generic.h).
#include VALKORIS_LINE_BLOCK_HEADER

namespace valkoris {

ConfigRecord CurrentRecord;

namespace {

using record_scan::ParseClientNumberIn;
using record_scan::PlainlyRefused;
using record_scan::Wanted;

struct BuiltMarks {
  static LineBlock Mark(const unsigned char* data) { return MarkLineBlock(data); }
  template <bool kTwo>
  static RecordBlock Records(const unsigned char* data, unsigned char first, unsigned char second) {
    return MarkRecordBlock<kTwo>(data, first, second);
  }
  static unsigned Count(std::uint64_t bits) { return CountLineBlockBits(bits); }
};

// The line reader of a lookup: large (its read buffer), and used by one
// lookup at a time.
TextLines ConfigLines;

void ResetRecord(ConfigRecord& record) {
  record.section[0] = '\0';
  record.key[0] = '\0';
  record.value[0] = '\0';
  record.mandant = 0;
}

// FindNthChar on a text whose length is known.
int FindNth(const char* text, std::size_t length, char c, int n) {
  int found = -1;
  std::size_t from = 0;
  for (int seen = 0; seen < n && from < length; ++seen) {
    const void* hit = std::memchr(text + from, c, length - from);
    if (hit == nullptr) {
      break;
    }
    found = static_cast<int>(static_cast<const char*>(hit) - text);
    from = static_cast<std::size_t>(found) + 1;
  }
  return found;
}

// The first and the second ";" of a line, as FindNthChar finds them.
struct Separators {
  int first;
  int second;
};

// The separators the line reader found, as FindNthChar finds them: the
// second is the first again when there is only one.
Separators SeparatorsOf(int first, int second) { return {first, second >= 0 ? second : first}; }

// What CopySubstring(text, start, len, out, outSize) copies, for a text of
// textLength characters: count characters from text + from; or nothing at
// all (copies false), which leaves out as it was.
struct Part {
  const char* from;
  std::size_t count;
  bool copies;
};

Part PartOf(const char* text, std::size_t textLength, int start, int len, std::size_t outSize) {
  // The common field: inside the text and shorter than its room.
  if (len > 0 && start >= 0 &&
      static_cast<std::size_t>(start) + static_cast<std::size_t>(len) <= textLength &&
      static_cast<std::size_t>(len) < outSize) {
    return {text + start, static_cast<std::size_t>(len), true};
  }
  if (len < 0 || start < 0 || outSize == 0) {
    return {text, 0, false};
  }
  const std::size_t from =
      static_cast<std::size_t>(start) < textLength ? static_cast<std::size_t>(start) : textLength;
  std::size_t count = textLength - from;
  if (len > 0 && static_cast<std::size_t>(len) < count) {
    count = static_cast<std::size_t>(len);
  }
  if (count > outSize - 1) {
    count = outSize - 1;
  }
  return {text + from, count, true};
}

void CopyPart(const Part& part, char* out) {
  if (part.copies) {
    std::memmove(out, part.from, part.count);
    out[part.count] = '\0';
  }
}

// Compares a field with a text without copying it. A part that copies
// nothing leaves its field as the reset record has it: empty.
bool PartEquals(const Part& part, const char* text, std::size_t textLength) {
  const std::size_t count = part.copies ? part.count : 0;
  return count == textLength && std::memcmp(part.from, text, count) == 0;
}

// One record as it is taken apart: its two lines, each text ending at its
// first zero byte, and the fields found in them. A line lent with CR LF
// keeps its carriage return before the line feed, which the line as read
// has not; the line as read is copied out only when a field may reach it.
struct Record {
  const char* header;
  std::size_t headerLength;
  Separators headerSeparators;
  bool headerCarriageReturn;
  const char* entry;
  std::size_t entryLength;
  Separators entrySeparators;
  bool entryCarriageReturn;
  Part section;
  Part key;
  std::int32_t mandant;
  char headerAsRead[kHeaderLineRoom];
  char entryAsRead[kEntryLineRoom];
};

// Whether the field between a line's first two ";" ends before the line's
// end: it does when they are two and apart (a field of a line lent with CR
// LF then never reaches the carriage return, before which the line is the
// same as read).
bool FieldBeforeLineEnd(const Separators& separators) {
  return separators.second > separators.first + 1;
}

// The line as read, its carriage return dropped, in out.
void DropCarriageReturn(const char*& text, std::size_t& length, bool& carriageReturn, char* out) {
  if (carriageReturn) {
    std::memcpy(out, text, length - 2);
    out[length - 2] = '\n';
    text = out;
    length -= 1;
    carriageReturn = false;
  }
}

void UseLinesAsRead(Record& record) {
  DropCarriageReturn(record.header, record.headerLength, record.headerCarriageReturn,
                     record.headerAsRead);
  DropCarriageReturn(record.entry, record.entryLength, record.entryCarriageReturn,
                     record.entryAsRead);
}

// Takes the record's fields apart; the value is only looked for in an
// accepted record (ValuePart). The client number is read from the entry
// line's text before its first ";", at most the characters of its field;
// an entry line without a ";" keeps the number of the record before
// (lastMandant, 0 at the start): the text it is read from is kept.
void SplitRecord(Record& record, std::int32_t& lastMandant) {
  const Separators p = record.headerSeparators;
  record.section =
      PartOf(record.header, record.headerLength, p.first + 1, p.second - p.first - 1, kFieldBytes);

  const Separators q = record.entrySeparators;
  if (q.first >= 0) {
    const Part client = PartOf(record.entry, record.entryLength, 0, q.first, kClientNumberBytes);
    lastMandant = ParseClientNumberIn(client.from, client.count);
  }
  record.mandant = lastMandant;
  record.key =
      PartOf(record.entry, record.entryLength, q.first + 1, q.second - q.first - 1, kFieldBytes);
}

Part ValuePart(const Record& record) {
  const Separators& q = record.entrySeparators;
  if (q.first < 0) {
    // No ";" at all: the value is the whole line.
    return PartOf(record.entry, record.entryLength, 0, 0, kFieldBytes);
  }
  const int lineFeed = FindNth(record.entry, record.entryLength, '\n', 1);
  // Without a line feed the value runs to the end of the line's text.
  const int length = lineFeed < 0 ? 0 : lineFeed - q.second - 1;
  return PartOf(record.entry, record.entryLength, q.second + 1, length, kFieldBytes);
}

// Reads both lines of the next record that is not plainly refused (those
// before it are passed, their lines counted and lastMandant kept). Returns
// false when there is no complete record left. The header line stays valid
// while the entry line is read.
bool NextRecord(TextLines& lines, const Wanted& wanted, Record& record, long& lineNumber,
                std::int32_t& lastMandant) {
  LentLine header;
  LentLine entry;
  for (;;) {
    bool lent = lines.wide ? LendRecordWide(lines, wanted, header, entry, lineNumber, lastMandant)
                           : record_scan::LendRecord<BuiltMarks>(lines, wanted, header, entry,
                                                                 lineNumber, lastMandant);
    if (!lent) {
      // A record with a longer line, or at the buffer's end.
      if (!LendLinePair(lines, kHeaderLineRoom, kEntryLineRoom, header, entry)) {
        break;
      }
      lineNumber += 2;
      lent = !PlainlyRefused(header, entry, wanted, lastMandant);
    }
    if (!lent) {
      continue;
    }
    record.header = header.text;
    record.headerLength = header.length;
    record.headerSeparators = SeparatorsOf(header.firstSeparator, header.secondSeparator);
    record.headerCarriageReturn = header.carriageReturn;
    record.entry = entry.text;
    record.entryLength = entry.length;
    record.entrySeparators = SeparatorsOf(entry.firstSeparator, entry.secondSeparator);
    record.entryCarriageReturn = entry.carriageReturn;
    return true;
  }
  const TextLine* headerLine = ReadTextLine(lines, kHeaderLineRoom);
  const TextLine* entryLine = headerLine == nullptr ? nullptr : ReadTextLine(lines, kEntryLineRoom);
  if (entryLine == nullptr) {
    return false;
  }
  lineNumber += 2;
  record.header = headerLine->text;
  record.headerLength = headerLine->textLength;
  record.headerSeparators = SeparatorsOf(headerLine->firstSeparator, headerLine->secondSeparator);
  record.headerCarriageReturn = false;
  record.entry = entryLine->text;
  record.entryLength = entryLine->textLength;
  record.entrySeparators = SeparatorsOf(entryLine->firstSeparator, entryLine->secondSeparator);
  record.entryCarriageReturn = false;
  return true;
}

}  // namespace

int FindNthChar(const char* text, char c, int n) { return FindNth(text, std::strlen(text), c, n); }

void CopySubstring(const char* text, int start, int len, char* out, std::size_t outSize) {
  CopyPart(PartOf(text, std::strlen(text), start, len, outSize), out);
}

std::int32_t ParseClientNumber(const char* text) {
  return ParseClientNumberIn(text, std::strlen(text));
}

void LookupValueIn(TextLines& lines, const LookupRequest& request, const ValueKeySetting& key,
                   ConfigRecord& result, LookupPlace* place) {
  ResetRecord(result);
  LookupPlace found = {};
  found.opened = FileOpenResult::kOpened;
  const std::size_t sectionLength = std::strlen(request.section);
  const std::size_t keyLength = std::strlen(request.key);
  std::int32_t lastMandant = 0;
  Record record;
  long lineNumber = 0;
  const Wanted wanted = record_scan::MakeWanted(request.section, sectionLength, request.key,
                                                keyLength, request.mandant);
  while (NextRecord(lines, wanted, record, lineNumber, lastMandant)) {
    if ((record.headerCarriageReturn && !FieldBeforeLineEnd(record.headerSeparators)) ||
        (record.entryCarriageReturn && !FieldBeforeLineEnd(record.entrySeparators))) {
      UseLinesAsRead(record);
    }
    SplitRecord(record, lastMandant);
    // The fields of a record that is not accepted are never copied.
    found.bySection = PartEquals(record.section, request.section, sectionLength);
    found.byKey = PartEquals(record.key, request.key, keyLength);
    found.byClient = record.mandant == request.mandant;
    if (found.bySection || found.byKey || found.byClient) {
      found.accepted = true;
      found.headerLine = lineNumber - 1;
      found.entryLine = lineNumber;
      CopyPart(record.section, result.section);
      CopyPart(record.key, result.key);
      // The value runs to the line's end.
      UseLinesAsRead(record);
      CopyPart(ValuePart(record), result.value);
      result.mandant = record.mandant;
      found.storedLength = std::strlen(result.value);
      char plain[kFieldBytes];
      DecryptValue(result.value, key.bytes, key.length, plain, sizeof plain);
      std::memcpy(result.value, plain, sizeof plain);
      SecureWipe(plain, sizeof plain);
      break;
    }
  }
  if (!found.accepted) {
    found.bySection = found.byKey = found.byClient = false;
  }
  if (place != nullptr) {
    *place = found;
  }
}

void LookupValue(const LookupRequest& request, const ValueKeySetting& key, const char* path,
                 ConfigRecord& result, LookupPlace* place) {
  const FileOpenResult opened = OpenTextLines(ConfigLines, path);
  if (opened != FileOpenResult::kOpened) {
    ResetRecord(result);
    if (place != nullptr) {
      *place = {};
      place->opened = opened;
    }
    return;
  }
  LookupValueIn(ConfigLines, request, key, result, place);
  CloseTextLines(ConfigLines);
}

const char* ReadIniValue(const char* section, const char* key, std::int32_t mandant,
                         const char* path) {
  const LookupRequest request = {section, key, mandant};
  LookupValue(request, ValueKey, path, CurrentRecord, nullptr);
  return CurrentRecord.value;
}

void WipeCurrentRecord() { SecureWipe(&CurrentRecord, sizeof CurrentRecord); }

}  // namespace valkoris
