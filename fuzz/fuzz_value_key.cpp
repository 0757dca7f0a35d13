// The key-file reader (LoadValueKey) over arbitrary file bytes. Each input
// is written to a temporary file of mode 0600 and loaded with normal reads
// and with reads that return a single byte (served from the input, as the
// file would give them, without a call into the kernel per byte); then with mode 0640, and with
// one mode that lets others read or write, or the group write. Checks,
// besides the sanitizers:
//  - the result and the key are what a plain model of the rule says: the
//    first line, measured with a CR before its line feed, at most 1024
//    bytes, that CR dropped, not empty, no zero byte;
//  - nothing but the key is left in the setting: every byte after it is
//    zero, and on a refusal all of it;
//  - a refused mode is refused whatever the file holds.
// The executable is linked with --wrap=read so that the reads pass through
// __wrap_read in fuzz_files.cpp.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <sys/stat.h>
#include <unistd.h>

#include "config/value_key.h"
#include "fuzz_files.h"

namespace {

using valkoris::ValueKeyResult;

int FileFd = -1;
char FilePath[fuzz_files::kPathBytes];
using fuzz_files::SingleByteReads;

[[noreturn]] void Fail(const char* what) {
  std::fprintf(stderr, "%s\n", what);
  std::abort();
}

ValueKeyResult Model(const std::uint8_t* data, std::size_t size, std::string& key) {
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  const std::size_t lineFeed = bytes.find('\n');
  key = bytes.substr(0, lineFeed);
  if (key.size() > valkoris::kValueKeyMaxBytes) {
    key.clear();
    return ValueKeyResult::kTooLong;
  }
  if (lineFeed != std::string::npos && !key.empty() && key.back() == '\r') {
    key.pop_back();
  }
  if (key.empty()) {
    return ValueKeyResult::kEmpty;
  }
  if (key.find('\0') != std::string::npos) {
    key.clear();
    return ValueKeyResult::kZeroByte;
  }
  return ValueKeyResult::kLoaded;
}

// The input, which the reads of a single byte are served from.
const std::uint8_t* InputData = nullptr;
std::size_t InputSize = 0;

void Load(mode_t mode, bool singleBytes, ValueKeyResult want, const std::string& wantKey) {
  if (fchmod(FileFd, mode) != 0) {
    Fail("the temporary file's mode cannot be set");
  }
  valkoris::ValueKeySetting key;
  std::memset(&key, 0xA5, sizeof key);
  if (singleBytes) {
    fuzz_files::ServeSingleBytes(InputData, InputSize);
  }
  SingleByteReads = singleBytes;
  const ValueKeyResult result = valkoris::LoadValueKey(FilePath, key);
  SingleByteReads = false;
  fuzz_files::ServeSingleBytes(nullptr, 0);
  if (result != want) {
    Fail("the key file gives another result than the model");
  }
  const std::size_t length = want == ValueKeyResult::kLoaded ? wantKey.size() : 0;
  if (key.length != static_cast<int>(length) ||
      std::memcmp(key.bytes, wantKey.data(), length) != 0) {
    Fail("the key differs from the model's");
  }
  for (std::size_t i = length; i < sizeof key.bytes; ++i) {
    if (key.bytes[i] != 0) {
      Fail("bytes other than the key are left in the setting");
    }
  }
}

}  // namespace

// The file is removed at once and loaded through its descriptor's name.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
  FileFd = fuzz_files::TemporaryFile("valkoris-fuzz-key", FilePath);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz_files::Rewrite(FileFd, data, size);
  InputData = data;
  InputSize = size;
  std::string key;
  const ValueKeyResult want = Model(data, size, key);
  Load(0600, false, want, key);
  Load(0600, true, want, key);
  Load(0640, false, want, key);
  static const struct {
    mode_t mode;
    ValueKeyResult result;
  } kRefused[] = {{0604, ValueKeyResult::kReadableByOthers},
                  {0602, ValueKeyResult::kWritableByOthers},
                  {0666, ValueKeyResult::kWritableByOthers},
                  {0620, ValueKeyResult::kWritableByGroup}};
  const auto& refused = kRefused[size % (sizeof kRefused / sizeof kRefused[0])];
  Load(refused.mode, false, refused.result, std::string());
  return 0;
}
