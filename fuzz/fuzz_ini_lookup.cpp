// The configuration lookup over arbitrary file bytes, held against a plain
// model of the file format (lookup_model.cpp). Each input is written to a
// temporary file, then:
//  - the lines are read as a lookup reads them (header and entry lines in
//    turn), with normal reads and with reads that return a single byte, as
//    read() may on any file: then every CR LF pair, long line and Ctrl-Z
//    falls on the edge of a buffer fill. Each way gives the model's lines;
//  - the check's three lookups (empty section, client number 0, keys
//    DATABASE, LOGIN and PASS) and two with a section and a client number
//    give the model's record, value decrypted, also with single-byte reads.
// The executable is linked with --wrap=read so that the reads of the line
// reader pass through __wrap_read in fuzz_files.cpp.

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
using fuzz_files::SingleByteReads;
valkoris::ValueKeySetting TestKey;

[[noreturn]] void Fail(const char* what, const std::string& detail = std::string()) {
  std::fprintf(stderr, "%s%s%s\n", what, detail.empty() ? "" : ": ", detail.c_str());
  std::abort();
}

// Reads all lines as a lookup reads them, header and entry lines in turn.
// Each line must stay as it was read until the second read after it, as
// the lookup relies on.
std::vector<std::string> ReadLines() {
  static valkoris::TextLines lines;
  std::vector<std::string> result;
  if (valkoris::OpenTextLines(lines, FilePath) != valkoris::FileOpenResult::kOpened) {
    Fail("the temporary file does not open");
  }
  const valkoris::TextLine* previous = nullptr;
  std::string previousText;
  for (bool header = true;; header = !header) {
    const std::size_t room = header ? valkoris::kHeaderLineRoom : valkoris::kEntryLineRoom;
    const valkoris::TextLine* line = valkoris::ReadTextLine(lines, room);
    if (previous != nullptr && std::string(previous->text, previous->length) != previousText) {
      Fail("a line changed before the second read after it", previousText);
    }
    if (line == nullptr) {
      break;
    }
    if (line->length == 0 || line->length > room) {
      Fail("a line is empty or longer than its room");
    }
    result.emplace_back(line->text, line->length);
    previous = line;
    previousText = result.back();
  }
  valkoris::CloseTextLines(lines);
  return result;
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

void CheckLookup(const std::vector<std::string>& lines, const Query& q, const char* how) {
  const lookup_model::Result want = lookup_model::Lookup(lines, q.section, q.key, q.mandant);
  // The run's own call on its global key, and the lookup with a key passed.
  std::memcpy(&valkoris::ValueKey, &TestKey, sizeof TestKey);
  const std::string value = valkoris::ReadIniValue(q.section, q.key, q.mandant, FilePath);
  valkoris::ConfigRecord passed;
  const valkoris::LookupRequest request = {q.section, q.key, q.mandant};
  valkoris::LookupValue(request, TestKey, FilePath, passed, nullptr);
  if (std::strcmp(passed.section, CurrentRecord.section) != 0 ||
      std::strcmp(passed.key, CurrentRecord.key) != 0 ||
      std::strcmp(passed.value, CurrentRecord.value) != 0 ||
      passed.mandant != CurrentRecord.mandant) {
    Fail("the lookup with a key passed differs from the run's", q.key);
  }
  const std::string wantValue = want.accepted ? Decrypted(want.storedValue) : std::string();
  const std::string what = std::string(how) + " lookup of " + q.key;
  if (value != wantValue) {
    Fail("the value differs from the model's", what);
  }
  if (strnlen(CurrentRecord.section, kFieldBytes) >= kFieldBytes ||
      strnlen(CurrentRecord.key, kFieldBytes) >= kFieldBytes) {
    Fail("a field is not terminated within its room", what);
  }
  if (want.section != CurrentRecord.section || want.key != CurrentRecord.key ||
      want.mandant != CurrentRecord.mandant) {
    Fail("the record differs from the model's", what);
  }
}

const Query kCheckQueries[] = {{"", "DATABASE", 0}, {"", "LOGIN", 0}, {"", "PASS", 0}};
const Query kOtherQueries[] = {{"MERIDOLAN", "PASS", 12}, {"S", "", 7}};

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
  fuzz_files::Rewrite(FileFd, data, size);
  const std::vector<std::string> lines = lookup_model::Lines(data, size);
  DecryptedValues.clear();

  if (ReadLines() != lines) {
    Fail("the line reader gives other lines than the model");
  }
  for (const Query& q : kCheckQueries) {
    CheckLookup(lines, q, "whole-read");
  }
  for (const Query& q : kOtherQueries) {
    CheckLookup(lines, q, "whole-read");
  }

  SingleByteReads = true;
  if (ReadLines() != lines) {
    Fail("single-byte reads give other lines than the model");
  }
  for (const Query& q : kCheckQueries) {
    CheckLookup(lines, q, "single-byte-read");
  }
  SingleByteReads = false;
  return 0;
}
