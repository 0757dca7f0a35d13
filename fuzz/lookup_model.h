#ifndef VALKORIS_FUZZ_LOOKUP_MODEL_H
#define VALKORIS_FUZZ_LOOKUP_MODEL_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// The configuration lookup written the plain way, over the file's bytes in
// memory: one byte at a time, every field copied, nothing skipped. The fuzz
// target holds the real lookup against it.
namespace lookup_model {

// The lines a lookup reads, header and entry lines in turn: each line's
// characters (line feed included, CR of a CR LF pair dropped), cut at the
// room of its kind; a zero byte stays in the line.
std::vector<std::string> Lines(const std::uint8_t* data, std::size_t size);

struct Result {
  bool accepted;
  std::string section;
  std::string key;
  std::string storedValue;  // still encrypted
  std::int32_t mandant;
};

// The first record accepted for section, key or client number, or
// accepted = false.
Result Lookup(const std::vector<std::string>& lines, const char* section, const char* key,
              std::int32_t mandant);

}  // namespace lookup_model

#endif
