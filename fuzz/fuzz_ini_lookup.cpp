// The configuration lookup over arbitrary file bytes, held against a plain
// model of the file format (lookup_model.cpp). The line reader takes each
// input from memory, through the same buffer and fills as from a file:
//  - the lines are read as a lookup reads them (header and entry lines in
//    turn), with whole fills and with fills of a single byte, as read() may
//    return on any file: then every CR LF pair, long line and Ctrl-Z falls
//    on the edge of a fill. Each way gives the model's lines;
//  - one lookup, picked by the input's last byte from the check's three
//    (empty section, client number 0, keys DATABASE, LOGIN and PASS) and
//    two with a section and a client number, gives the model's record,
//    value decrypted, with whole fills and, for one input in two, with
//    small ones;
//  - for one input in two the lookups find the lines without the wider
//    vector unit the processor may have, as a processor without it does;
//  - for one input in eight the bytes are a file too, and the run's own
//    call on its global key reads it by its name and takes the same record.
// One lookup per input rather than all five: each accepted record's value
// costs a key schedule of 521 block encryptions, most of an input's time.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <unistd.h>

#include "cipher/stored_value.h"
#include "config/ini_lookup.h"
#include "config/text_lines.h"
#include "config/value_key.h"
#include "fuzz_files.h"
#include "lookup_model.h"

namespace {

using valkoris::CurrentRecord;
using valkoris::kFieldBytes;

char FilePath[fuzz_files::kPathBytes];
int FileFd = -1;
valkoris::ValueKeySetting TestKey;

[[noreturn]] void Fail(const char* what, const std::string& detail = std::string()) {
  std::fprintf(stderr, "%s%s%s\n", what, detail.empty() ? "" : ": ", detail.c_str());
  std::abort();
}

// The reader of every lookup and line reading of the target.
valkoris::TextLines Lines;

bool Same(const valkoris::TextLine& line, const std::string& text) {
  return line.length == text.size() && std::memcmp(line.text, text.data(), text.size()) == 0;
}

// Reads all lines as a lookup reads them, header and entry lines in turn,
// and holds each against the model's line (how names the fills). Each line
// must stay as it was read until the second read after it, as the lookup
// relies on.
void CheckLines(const std::uint8_t* data, std::size_t size, std::size_t piece,
                const std::vector<std::string>& want, const char* how) {
  valkoris::OpenTextMemory(Lines, data, size, piece);
  const valkoris::TextLine* previous = nullptr;
  std::size_t count = 0;
  for (bool header = true;; header = !header) {
    const std::size_t room = header ? valkoris::kHeaderLineRoom : valkoris::kEntryLineRoom;
    const valkoris::TextLine* line = valkoris::ReadTextLine(Lines, room);
    if (previous != nullptr && !Same(*previous, want[count - 1])) {
      Fail("a line changed before the second read after it", how);
    }
    if (line == nullptr) {
      break;
    }
    if (line->length == 0 || line->length > room) {
      Fail("a line is empty or longer than its room", how);
    }
    if (count >= want.size() || !Same(*line, want[count])) {
      Fail("the line reader gives other lines than the model", how);
    }
    previous = line;
    ++count;
  }
  if (count != want.size()) {
    Fail("the line reader gives fewer lines than the model", how);
  }
  valkoris::CloseTextLines(Lines);
}

// The model's values decrypted, once each per input.
std::map<std::string, std::string> DecryptedValues;

const std::string& Decrypted(const std::string& stored) {
  auto found = DecryptedValues.find(stored);
  if (found == DecryptedValues.end()) {
    char plain[kFieldBytes];
    valkoris::DecryptValue(stored.c_str(), TestKey.bytes, TestKey.length, plain, sizeof plain);
    found = DecryptedValues.emplace(stored, plain).first;
  }
  return found->second;
}

struct Query {
  const char* section;
  const char* key;
  std::int32_t mandant;
};

// The lookup q over the input with fills of piece bytes must take the
// record the model takes (want); returns the record taken.
valkoris::ConfigRecord CheckLookup(const lookup_model::Result& want, const std::uint8_t* data,
                                   std::size_t size, const Query& q, std::size_t piece, bool narrow,
                                   const char* how) {
  valkoris::ConfigRecord record;
  const valkoris::LookupRequest request = {q.section, q.key, q.mandant};
  valkoris::OpenTextMemory(Lines, data, size, piece);
  if (narrow) {
    Lines.wide = false;
  }
  valkoris::LookupValueIn(Lines, request, TestKey, record, nullptr);
  valkoris::CloseTextLines(Lines);
  const char* wantValue = want.accepted ? Decrypted(want.storedValue).c_str() : "";
  if (std::strcmp(wantValue, record.value) != 0) {
    Fail("the value differs from the model's", std::string(how) + " lookup of " + q.key);
  }
  if (strnlen(record.section, kFieldBytes) >= kFieldBytes ||
      strnlen(record.key, kFieldBytes) >= kFieldBytes) {
    Fail("a field is not terminated within its room", std::string(how) + " lookup of " + q.key);
  }
  if (want.section != record.section || want.key != record.key || want.mandant != record.mandant) {
    Fail("the record differs from the model's", std::string(how) + " lookup of " + q.key);
  }
  return record;
}

// The run's own call reads the file by its name, on its global key, and
// takes the record that the lookup from memory took.
void CheckFileLookup(const std::uint8_t* data, std::size_t size, const Query& q,
                     const valkoris::ConfigRecord& fromMemory) {
  fuzz_files::Rewrite(FileFd, data, size);
  std::memcpy(&valkoris::ValueKey, &TestKey, sizeof TestKey);
  const std::string value = valkoris::ReadIniValue(q.section, q.key, q.mandant, FilePath);
  if (value != fromMemory.value || std::strcmp(fromMemory.section, CurrentRecord.section) != 0 ||
      std::strcmp(fromMemory.key, CurrentRecord.key) != 0 ||
      fromMemory.mandant != CurrentRecord.mandant) {
    Fail("the lookup of the file by its name differs from the lookup from memory", q.key);
  }
}

// The check's three lookups, and two with a section and a client number.
const Query kQueries[] = {{"", "DATABASE", 0},
                          {"", "LOGIN", 0},
                          {"", "PASS", 0},
                          {"MERIDOLAN", "PASS", 12},
                          {"S", "", 7}};

}  // namespace

// The temporary file is removed at once; the lookups open it again through
// its descriptor's name, so nothing is left behind however the run ends.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
  FileFd = fuzz_files::TemporaryFile("valkoris-fuzz-ini", FilePath);
  static const std::uint8_t kKey[] = "TESTKEY";
  std::memcpy(TestKey.bytes, kKey, sizeof kKey - 1);
  TestKey.length = sizeof kKey - 1;
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::vector<std::string> lines = lookup_model::Lines(data, size);

  CheckLines(data, size, valkoris::kTextBufferBytes, lines, "whole fills");
  CheckLines(data, size, 1, lines, "single-byte fills");
  // The input's last byte picks the lookup, whether it is made with small
  // fills too (one in two) and their size (1 to 64 bytes), whether the
  // wider way of finding lines is left out (one in two) and whether the
  // file is read by its name (one in eight).
  const std::uint8_t last = size == 0 ? 0 : data[size - 1];
  const Query& q = kQueries[last % (sizeof kQueries / sizeof kQueries[0])];
  const lookup_model::Result want = lookup_model::Lookup(lines, q.section, q.key, q.mandant);
  const bool narrow = last / 128 % 2 == 1;
  const valkoris::ConfigRecord whole =
      CheckLookup(want, data, size, q, valkoris::kTextBufferBytes, narrow, "whole-fill");
  if (last % 2 == 1) {
    CheckLookup(want, data, size, q, 1 + last / 4 % 64, narrow, "small-fill");
  }
  if (last % 8 == 0) {
    CheckFileLookup(data, size, q, whole);
  }
  // Whatever the input made is freed with it, so that libFuzzer sees no
  // growth between inputs.
  DecryptedValues.clear();
  return 0;
}
