#include "config/ini_lookup.h"

#include <cstring>

#include "common/secure_wipe.h"
#include "config/decrypt_value.h"
#include "config/text_lines.h"
#include "config/value_key.h"

namespace valkoris {

ConfigRecord CurrentRecord;

namespace {

TextLines ConfigLines;
char HeaderLine[kHeaderLineRoom + 1];
char EntryLine[kEntryLineRoom + 1];

void ResetCurrentRecord() {
  CurrentRecord.section[0] = '\0';
  CurrentRecord.key[0] = '\0';
  CurrentRecord.value[0] = '\0';
  CurrentRecord.mandant = 0;
}

bool IsNumberSpace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// Takes the record's fields apart; clientNumberText belongs to the whole
// lookup and keeps its text when an entry line holds no ";".
void SplitRecord(char* clientNumberText) {
  const int p1 = FindNthChar(HeaderLine, ';', 1);
  const int p2 = FindNthChar(HeaderLine, ';', 2);
  CopySubstring(HeaderLine, p1 + 1, p2 - p1 - 1, CurrentRecord.section, kFieldBytes);

  const int q1 = FindNthChar(EntryLine, ';', 1);
  CopySubstring(EntryLine, 0, q1, clientNumberText, kClientNumberBytes);
  CurrentRecord.mandant = ParseClientNumber(clientNumberText);

  const int q2 = FindNthChar(EntryLine, ';', 2);
  CopySubstring(EntryLine, q1 + 1, q2 - q1 - 1, CurrentRecord.key, kFieldBytes);

  if (q1 < 0) {
    // No ";" at all: the value is the whole line.
    CopySubstring(EntryLine, 0, 0, CurrentRecord.value, kFieldBytes);
    return;
  }
  const int lineFeed = FindNthChar(EntryLine, '\n', 1);
  // Without a line feed the value runs to the end of the line's text.
  const int length = lineFeed < 0 ? 0 : lineFeed - q2 - 1;
  CopySubstring(EntryLine, q2 + 1, length, CurrentRecord.value, kFieldBytes);
}

bool Accepts(const char* section, const char* key, std::int32_t mandant) {
  return std::strcmp(CurrentRecord.section, section) == 0 ||
         std::strcmp(CurrentRecord.key, key) == 0 || CurrentRecord.mandant == mandant;
}

}  // namespace

int FindNthChar(const char* text, char c, int n) {
  int found = -1;
  int seen = 0;
  for (int i = 0; text[i] != '\0' && seen < n; ++i) {
    if (text[i] == c) {
      found = i;
      ++seen;
    }
  }
  return found;
}

void CopySubstring(const char* text, int start, int len, char* out, std::size_t outSize) {
  if (len < 0 || start < 0 || outSize == 0) {
    return;
  }
  const std::size_t textLength = std::strlen(text);
  const std::size_t from = static_cast<std::size_t>(start) < textLength
                               ? static_cast<std::size_t>(start)
                               : textLength;
  std::size_t count = textLength - from;
  if (len > 0 && static_cast<std::size_t>(len) < count) {
    count = static_cast<std::size_t>(len);
  }
  if (count > outSize - 1) {
    count = outSize - 1;
  }
  std::memmove(out, text + from, count);
  out[count] = '\0';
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

const char* ReadIniValue(const char* section, const char* key, std::int32_t mandant,
                         const char* path) {
  ResetCurrentRecord();
  if (!OpenTextLines(ConfigLines, path)) {
    return CurrentRecord.value;
  }
  char clientNumberText[kClientNumberBytes] = "";
  for (;;) {
    const bool headerRead = ReadTextLine(ConfigLines, HeaderLine, kHeaderLineRoom);
    if (!headerRead || !ReadTextLine(ConfigLines, EntryLine, kEntryLineRoom)) {
      ResetCurrentRecord();
      break;
    }
    SplitRecord(clientNumberText);
    if (Accepts(section, key, mandant)) {
      char plain[kFieldBytes];
      DecryptValue(CurrentRecord.value, ValueKey.bytes, ValueKey.length, plain, sizeof plain);
      std::memcpy(CurrentRecord.value, plain, sizeof plain);
      SecureWipe(plain, sizeof plain);
      break;
    }
    ResetCurrentRecord();
  }
  CloseTextLines(ConfigLines);
  return CurrentRecord.value;
}

void WipeCurrentRecord() { SecureWipe(&CurrentRecord, sizeof CurrentRecord); }

}  // namespace valkoris
