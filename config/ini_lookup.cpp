#include "config/ini_lookup.h"
#include "config/ini_lookup_detail.h"

#include <cstring>

#include "cipher/stored_value.h"
#include "common/secure_wipe.h"
#include "config/text_lines.h"

namespace valkoris {

ConfigRecord CurrentRecord;

namespace {

// The line reader of a lookup: large (its read buffer), and used by one
// lookup at a time.
TextLines ConfigLines;

void ResetRecord(ConfigRecord& record) {
  record.section[0] = '\0';
  record.key[0] = '\0';
  record.value[0] = '\0';
  record.mandant = 0;
}

// A line's text ends at its first zero byte.
std::size_t TextLength(const char* text, std::size_t length) {
  const void* zero = std::memchr(text, 0, length);
  return zero == nullptr ? length : static_cast<std::size_t>(static_cast<const char*>(zero) - text);
}

bool IsNumberSpace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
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

Separators FindSeparators(const char* text, std::size_t length) {
  Separators found;
  found.first = FindNth(text, length, ';', 1);
  found.second = found.first;
  if (found.first >= 0) {
    const std::size_t from = static_cast<std::size_t>(found.first) + 1;
    if (const void* hit = std::memchr(text + from, ';', length - from)) {
      found.second = static_cast<int>(static_cast<const char*>(hit) - text);
    }
  }
  return found;
}

// What CopySubstring(text, start, len, out, outSize) copies, for a text of
// textLength characters: count characters from text + from; or nothing at
// all (copies false), which leaves out as it was.
struct Part {
  const char* from;
  std::size_t count;
  bool copies;
};

Part PartOf(const char* text, std::size_t textLength, int start, int len, std::size_t outSize) {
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
// first zero byte, and the fields found in them.
struct Record {
  const char* header;
  std::size_t headerLength;
  const char* entry;
  std::size_t entryLength;
  Separators entrySeparators;
  Part section;
  Part key;
  std::int32_t mandant;
};

// Takes the record's fields apart; the value is only looked for in an
// accepted record (ValuePart). clientNumberText belongs to the whole lookup
// and keeps its text when an entry line holds no ";".
void SplitRecord(Record& record, char* clientNumberText) {
  const Separators p = FindSeparators(record.header, record.headerLength);
  record.section =
      PartOf(record.header, record.headerLength, p.first + 1, p.second - p.first - 1, kFieldBytes);

  const Separators q = FindSeparators(record.entry, record.entryLength);
  record.entrySeparators = q;
  CopyPart(PartOf(record.entry, record.entryLength, 0, q.first, kClientNumberBytes),
           clientNumberText);
  record.mandant = ParseClientNumber(clientNumberText);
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

// Reads both lines of the next record. Returns false when there is no
// complete record left. The header line stays valid while the entry line
// is read.
bool NextRecord(TextLines& lines, Record& record, long& lineNumber) {
  const TextLine* header = ReadTextLine(lines, kHeaderLineRoom);
  const TextLine* entry = header == nullptr ? nullptr : ReadTextLine(lines, kEntryLineRoom);
  if (entry == nullptr) {
    return false;
  }
  lineNumber += 2;
  record.header = header->text;
  record.headerLength = TextLength(header->text, header->length);
  record.entry = entry->text;
  record.entryLength = TextLength(entry->text, entry->length);
  return true;
}

}  // namespace

int FindNthChar(const char* text, char c, int n) { return FindNth(text, std::strlen(text), c, n); }

void CopySubstring(const char* text, int start, int len, char* out, std::size_t outSize) {
  CopyPart(PartOf(text, std::strlen(text), start, len, outSize), out);
}

std::int32_t ParseClientNumber(const char* text) {
  std::size_t i = 0;
  while (IsNumberSpace(text[i])) {
    ++i;
  }
  bool negative = false;
  if (text[i] == '+' || text[i] == '-') {
    negative = text[i] == '-';
    ++i;
  }
  std::uint32_t number = 0;
  for (; text[i] >= '0' && text[i] <= '9'; ++i) {
    number = number * 10u + static_cast<std::uint32_t>(text[i] - '0');
  }
  if (negative) {
    number = 0u - number;
  }
  // Read the 32 bits as two's complement without relying on a narrowing cast.
  if (number <= 0x7FFFFFFFu) {
    return static_cast<std::int32_t>(number);
  }
  return -static_cast<std::int32_t>(~number) - 1;
}

void LookupValue(const LookupRequest& request, const ValueKeySetting& key, const char* path,
                 ConfigRecord& result, LookupPlace* place) {
  ResetRecord(result);
  LookupPlace found = {};
  found.opened = OpenTextLines(ConfigLines, path);
  if (found.opened == FileOpenResult::kOpened) {
    const std::size_t sectionLength = std::strlen(request.section);
    const std::size_t keyLength = std::strlen(request.key);
    char clientNumberText[kClientNumberBytes] = "";
    Record record;
    long lineNumber = 0;
    while (NextRecord(ConfigLines, record, lineNumber)) {
      SplitRecord(record, clientNumberText);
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
    CloseTextLines(ConfigLines);
  }
  if (place != nullptr) {
    *place = found;
  }
}

const char* ReadIniValue(const char* section, const char* key, std::int32_t mandant,
                         const char* path) {
  const LookupRequest request = {section, key, mandant};
  LookupValue(request, ValueKey, path, CurrentRecord, nullptr);
  return CurrentRecord.value;
}

void WipeCurrentRecord() { SecureWipe(&CurrentRecord, sizeof CurrentRecord); }

}  // namespace valkoris
