#include "config/record_format.h"

#include <cstdio>
#include <cstring>

#include "config/ini_lookup.h"

namespace valkoris {

namespace {

// A section or key must not hold what would split its field or its line.
bool IsPlainField(const char* text) {
  if (text[0] == '\0') {
    return false;
  }
  for (const char* c = text; *c != '\0'; ++c) {
    if (*c == ';' || *c == '\n' || *c == '\r' || *c == 0x1A) {
      return false;
    }
  }
  return true;
}

// A decimal number other than 0, without sign or leading zero for the
// positive ones, that fits the client number's text and reads back as
// itself: a record with client number 0 would be taken by every lookup.
bool IsClientNumber(const char* text) {
  const std::size_t length = std::strlen(text);
  if (length == 0 || length >= kClientNumberBytes) {
    return false;
  }
  const char* digits = text[0] == '-' ? text + 1 : text;
  if (*digits < '1' || *digits > '9') {
    return false;
  }
  for (const char* c = digits; *c != '\0'; ++c) {
    if (*c < '0' || *c > '9') {
      return false;
    }
  }
  // Digits that overflow 32 bits would read back as another number.
  char readBack[kClientNumberBytes + 1];
  std::snprintf(readBack, sizeof readBack, "%ld", static_cast<long>(ParseClientNumber(text)));
  return std::strcmp(readBack, text) == 0;
}

bool IsStoredValue(const char* stored) {
  const std::size_t length = std::strlen(stored);
  return length > 0 && length <= kMaxStoredDigits && length % kHexDigitsPerBlock == 0 &&
         std::strspn(stored, "0123456789ABCDEF") == length;
}

}  // namespace

RecordProblem FormatRecord(const char* section, const char* client, const char* key,
                           const char* stored, char* out, std::size_t outSize) {
  if (outSize > 0) {
    out[0] = '\0';
  }
  if (!IsPlainField(section)) {
    return RecordProblem::kBadSection;
  }
  if (!IsPlainField(key)) {
    return RecordProblem::kBadKey;
  }
  if (!IsClientNumber(client)) {
    return RecordProblem::kBadClient;
  }
  if (!IsStoredValue(stored)) {
    return RecordProblem::kValueTooLong;
  }
  const std::size_t clientLength = std::strlen(client);
  const std::size_t keyLength = std::strlen(key);
  // "<client>;<section>;" and its line end as it is written.
  const std::size_t lineEnd = WrittenLineEndBytes();
  if (clientLength + std::strlen(section) + 2 + lineEnd > kHeaderLineRoom) {
    return RecordProblem::kHeaderTooLong;
  }
  if (keyLength >= kFieldBytes) {
    return RecordProblem::kKeyTooLong;
  }
  // "<client>;<key>;<stored>" and its line end as it is written.
  if (clientLength + keyLength + std::strlen(stored) + 2 + lineEnd > kEntryLineRoom) {
    return RecordProblem::kEntryTooLong;
  }
  const int written =
      std::snprintf(out, outSize, "%s;%s;\n%s;%s;%s\n", client, section, client, key, stored);
  if (written < 0 || static_cast<std::size_t>(written) >= outSize) {
    if (outSize > 0) {
      out[0] = '\0';
    }
    return RecordProblem::kNoRoom;
  }
  return RecordProblem::kNone;
}

const char* RecordProblemText(RecordProblem problem) {
  switch (problem) {
    case RecordProblem::kNone:
      return "the record is fine";
    case RecordProblem::kBadSection:
      return "the section must be non-empty and hold no ';', line break or Ctrl-Z";
    case RecordProblem::kBadKey:
      return "the key must be non-empty and hold no ';', line break or Ctrl-Z";
    case RecordProblem::kBadClient:
      return "the client number must be a decimal number other than 0 of at most 11 "
             "characters that fits 32 bits";
    case RecordProblem::kHeaderTooLong:
      return "client number and section do not fit the header line (199 characters)";
    case RecordProblem::kEntryTooLong:
      return "client number, key and value do not fit the entry line (399 characters)";
    case RecordProblem::kKeyTooLong:
      return "the key is longer than its field (199 characters)";
    case RecordProblem::kValueTooLong:
      return "the value is longer than a stored value can be (96 bytes)";
    case RecordProblem::kNoRoom:
      return "the record does not fit its buffer";
  }
  return "the record cannot be written";
}

}  // namespace valkoris
