#ifndef VALKORIS_CONFIG_INI_LOOKUP_H
#define VALKORIS_CONFIG_INI_LOOKUP_H

#include <cstddef>
#include <cstdint>

#include "config/record_format.h"
#include "config/regular_file.h"
#include "config/text_lines.h"
#include "config/value_key.h"

namespace valkoris {

// A lookup reads the configuration file from its start, takes each record
// apart and accepts the first one whose section, key or client number
// equals the one asked for; it then decrypts that record's value with the
// value key. The record format and its rooms: config/record_format.h.

struct ConfigRecord {
  char section[kFieldBytes];
  char key[kFieldBytes];
  char value[kFieldBytes];
  std::int32_t mandant;
};

// The record under inspection by ReadIniValue, and after it its result.
extern ConfigRecord CurrentRecord;

// What a lookup asks for.
struct LookupRequest {
  const char* section;
  const char* key;
  std::int32_t mandant;
};

// Where the accepted record was and why it was taken.
struct LookupPlace {
  FileOpenResult opened;
  bool accepted;
  long headerLine;  // line numbers counted from 1, as the lines are read
  long entryLine;   // (a split line counts as two)
  bool bySection;   // its section equals the requested one
  bool byKey;
  bool byClient;
  std::size_t storedLength;  // characters of the stored (hexadecimal) value
};

// Reads a client number: leading white space, an optional sign, decimal
// digits accumulated modulo 2^32; no digits give 0.
std::int32_t ParseClientNumber(const char* text);

// The lookup itself: fills record (reset first) with the accepted record,
// its value decrypted with key, or leaves it empty. place, when given, says
// where the record was. The caller owns record and wipes it when its value
// is a secret.
void LookupValue(const LookupRequest& request, const ValueKeySetting& key, const char* path,
                 ConfigRecord& record, LookupPlace* place);

// The same lookup over the lines of a reader the caller opened, a file or
// bytes in memory, from its current line on; the caller closes it.
// place->opened is kOpened.
void LookupValueIn(TextLines& lines, const LookupRequest& request, const ValueKeySetting& key,
                   ConfigRecord& record, LookupPlace* place);

// The lookup on CurrentRecord with the run's ValueKey. Returns
// CurrentRecord.value: the decrypted value, or an empty text when no record
// was accepted or the file cannot be opened.
const char* ReadIniValue(const char* section, const char* key, std::int32_t mandant,
                         const char* path);

// Overwrites the current record, which may hold a decrypted secret.
void WipeCurrentRecord();

}  // namespace valkoris

#endif
