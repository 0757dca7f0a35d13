#ifndef VALKORIS_CONFIG_INI_LOOKUP_H
#define VALKORIS_CONFIG_INI_LOOKUP_H

#include <cstddef>
#include <cstdint>

namespace valkoris {

// The configuration file is a sequence of two-line records:
//   header line: <anything>;<section>;<anything>
//   entry line:  <client number>;<key>;<hexadecimal encrypted value>
// A lookup reads the file from its start, takes each record apart and accepts
// the first one whose section, key or client number equals the one asked for;
// it then decrypts that record's value with the value key.

constexpr std::size_t kFieldBytes = 200;        // 199 characters and a zero byte
constexpr std::size_t kHeaderLineRoom = 199;    // characters, line feed included
constexpr std::size_t kEntryLineRoom = 399;     // characters, line feed included
constexpr std::size_t kClientNumberBytes = 12;  // 11 characters and a zero byte

struct ConfigRecord {
  char section[kFieldBytes];
  char key[kFieldBytes];
  char value[kFieldBytes];
  std::int32_t mandant;
};

// The record under inspection, and after a lookup its result.
extern ConfigRecord CurrentRecord;

// Position of the n-th occurrence of c in text; of the last one when there
// are fewer than n; -1 when there is none.
int FindNthChar(const char* text, char c, int n);

// Copies len characters of text from position start on into out (outSize
// bytes, always terminated, a longer copy is cut). len 0 copies to the end of
// the text; a negative len copies nothing and leaves out as it was. Nothing is
// read beyond the end of the text.
void CopySubstring(const char* text, int start, int len, char* out, std::size_t outSize);

// Reads a client number: leading white space, an optional sign, decimal
// digits accumulated modulo 2^32; no digits give 0.
std::int32_t ParseClientNumber(const char* text);

// Looks up the first accepted record and returns CurrentRecord.value: the
// decrypted value, or an empty text when no record was accepted or the file
// cannot be opened.
const char* ReadIniValue(const char* section, const char* key, std::int32_t mandant,
                         const char* path);

// Overwrites the current record, which may hold a decrypted secret.
void WipeCurrentRecord();

}  // namespace valkoris

#endif
