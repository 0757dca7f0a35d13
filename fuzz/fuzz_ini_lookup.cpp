// The configuration lookup over arbitrary file bytes, held against a plain
// model of the file format (lookup_model.cpp). Each input is written to a
// temporary file, then:
//  - the lines are read as a lookup reads them (header and entry lines in
//    turn) by ReadTextLine alone, by TakePlainLine with ReadTextLine behind
//    it, and the same with reads that return a single byte, as read() may
//    on any file: then every CR LF pair, long line and Ctrl-Z falls on the
//    edge of a buffer fill. Each way gives the model's lines;
//  - the check's three lookups (empty section, client number 0, keys
//    DATABASE, LOGIN and PASS) and two with a section and a client number
//    give the model's record, value decrypted, also with single-byte reads.
// The executable is linked with --wrap=read so that the reads of the line
// reader pass through __wrap_read below.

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

#include "config/decrypt_value.h"
#include "config/ini_lookup.h"
#include "config/text_lines.h"
#include "config/value_key.h"
#include "lookup_model.h"

extern "C" ssize_t __real_read(int fd, void* buffer, std::size_t count);

namespace {

using valkoris::CurrentRecord;
using valkoris::kFieldBytes;

char FilePath[64];
int FileFd = -1;
bool SingleByteReads = false;

[[noreturn]] void Fail(const char* what, const std::string& detail = std::string()) {
  std::fprintf(stderr, "%s%s%s\n", what, detail.empty() ? "" : ": ", detail.c_str());
  std::abort();
}

enum class Reader { kReadTextLine, kTakePlainFirst };

// Reads all lines. A line from ReadTextLine is read into a buffer of exactly
// the size the lookup gives it, filled with 0x55 first: its characters end
// at the last zero byte, the terminator, as nothing behind it is written.
std::vector<std::string> ReadLines(Reader reader) {
  static valkoris::TextLines lines;
  std::vector<std::string> result;
  if (!valkoris::OpenTextLines(lines, FilePath)) {
    Fail("the temporary file does not open");
  }
  for (bool header = true;; header = !header) {
    const std::size_t room = header ? valkoris::kHeaderLineRoom : valkoris::kEntryLineRoom;
    const char* text = nullptr;
    std::size_t length = 0;
    if (reader == Reader::kTakePlainFirst && valkoris::TakePlainLine(lines, room, &text, &length)) {
      const std::string line(text, length);
      if (length == 0 || length > room || line.back() != '\n' ||
          line.find_first_of(std::string("\r\x1A\0", 3)) != std::string::npos) {
        Fail("TakePlainLine took a line that is not plain", line);
      }
      result.push_back(line);
      continue;
    }
    std::unique_ptr<char[]> out(new char[room + 1]);
    std::memset(out.get(), 0x55, room + 1);
    if (!valkoris::ReadTextLine(lines, out.get(), room)) {
      break;
    }
    std::size_t end = room + 1;
    while (end > 0 && out[end - 1] != '\0') {
      --end;
    }
    if (end == 0) {
      Fail("ReadTextLine left its line without a terminator");
    }
    result.emplace_back(out.get(), end - 1);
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
    valkoris::DecryptValue(stored.c_str(), valkoris::ValueKey.bytes, valkoris::ValueKey.length,
                           plain, sizeof plain);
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
  const std::string value = valkoris::ReadIniValue(q.section, q.key, q.mandant, FilePath);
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

// While SingleByteReads is set, every read returns at most one byte; only
// the line reader reads then. Every other read is passed on unchanged.
extern "C" ssize_t __wrap_read(int fd, void* buffer, std::size_t count) {
  return __real_read(fd, buffer, SingleByteReads && count > 1 ? 1 : count);
}

// The temporary file is removed at once; the lookups open it again through
// its descriptor's name, so nothing is left behind however the run ends.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
  const char* tmp = std::getenv("TMPDIR");
  if (tmp == nullptr || *tmp == '\0') {
    tmp = "/tmp";
  }
  char pattern[4096];
  const int length = std::snprintf(pattern, sizeof pattern, "%s/valkoris-fuzz-ini-XXXXXX", tmp);
  if (length < 0 || static_cast<std::size_t>(length) >= sizeof pattern ||
      (FileFd = mkstemp(pattern)) < 0 || unlink(pattern) != 0) {
    std::perror("valkoris fuzz: temporary file");
    std::abort();
  }
  std::snprintf(FilePath, sizeof FilePath, "/proc/self/fd/%d", FileFd);
  static const std::uint8_t kKey[] = "TESTKEY";
  std::memcpy(valkoris::ValueKey.bytes, kKey, sizeof kKey - 1);
  valkoris::ValueKey.length = sizeof kKey - 1;
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (ftruncate(FileFd, 0) != 0 || pwrite(FileFd, data, size, 0) != static_cast<ssize_t>(size)) {
    Fail("the temporary file cannot be written");
  }
  const std::vector<std::string> lines = lookup_model::Lines(data, size);
  DecryptedValues.clear();

  if (ReadLines(Reader::kReadTextLine) != lines) {
    Fail("ReadTextLine gives other lines than the model");
  }
  if (ReadLines(Reader::kTakePlainFirst) != lines) {
    Fail("TakePlainLine and ReadTextLine give other lines than the model");
  }
  for (const Query& q : kCheckQueries) {
    CheckLookup(lines, q, "whole-read");
  }
  for (const Query& q : kOtherQueries) {
    CheckLookup(lines, q, "whole-read");
  }

  SingleByteReads = true;
  if (ReadLines(Reader::kTakePlainFirst) != lines) {
    Fail("single-byte reads give other lines than the model");
  }
  for (const Query& q : kCheckQueries) {
    CheckLookup(lines, q, "single-byte-read");
  }
  SingleByteReads = false;
  return 0;
}
