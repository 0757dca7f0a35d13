// Microbenchmarks of the configuration stage: the key schedule and the
// decryption of one value, and the lookup of a key that stands last in files
// of growing size. The lookup reads the file from its start every time, so
// its cost should grow in proportion to the file: the BigO line fits the
// times to N records, and bytes/s stays about the same from 1,000 records
// to 100,000 (at 10 the fixed cost of opening the file and decrypting the
// value outweighs the reading).
//
//   valkoris_bench [--benchmark_filter=REGEX] [other Google Benchmark flags]

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>

#include <unistd.h>

#include "cipher/blowfish.h"
#include "cipher/stored_value.h"
#include "common/secure_wipe.h"
#include "config/ini_lookup.h"
#include "config/value_key.h"

namespace {

using valkoris::kFieldBytes;

const unsigned char kKey[] = "bench-value-key";
constexpr int kKeyLength = sizeof kKey - 1;

// 16 characters fill two blocks exactly: a stored text of 32 hexadecimal
// digits.
const char kPlain[] = "db-password-2024";

std::string Encrypted(const char* plain) {
  char hex[kFieldBytes];
  if (!valkoris::EncryptValue(plain, kKey, kKeyLength, hex, sizeof hex)) {
    std::fprintf(stderr, "cannot encrypt the benchmark value\n");
    std::exit(1);
  }
  return hex;
}

// Configuration files, one per record count, in a folder of their own that
// is removed when the program ends.
class ConfigFiles {
 public:
  ~ConfigFiles() {
    for (const auto& entry : paths_) {
      std::remove(entry.second.c_str());
    }
    if (!folder_.empty()) {
      rmdir(folder_.c_str());
    }
  }

  // A file of records filler records followed by one record of the key PASS:
  // a lookup of PASS takes every record apart before it finds its own.
  const std::string& WithPassLast(long records, std::size_t* bytes) {
    auto found = paths_.find(records);
    if (found == paths_.end()) {
      found = paths_.emplace(records, Write(records)).first;
    }
    *bytes = sizes_[records];
    return found->second;
  }

 private:
  std::string Write(long records) {
    if (folder_.empty()) {
      char pattern[] = "/tmp/valkoris-bench-XXXXXX";
      if (mkdtemp(pattern) == nullptr) {
        std::perror("mkdtemp");
        std::exit(1);
      }
      folder_ = pattern;
    }
    const std::string path = folder_ + "/records-" + std::to_string(records) + ".ini";
    const std::string filler = Encrypted("filler-value-0001");
    const std::string pass = Encrypted(kPlain);
    std::string text;
    char line[kFieldBytes + 32];
    for (long i = 1; i < records; ++i) {
      std::snprintf(line, sizeof line, "12;MERIDOLAN;\n12;FILLER%07ld;%s\n", i, filler.c_str());
      text += line;
    }
    std::snprintf(line, sizeof line, "12;MERIDOLAN;\n12;PASS;%s\n", pass.c_str());
    text += line;

    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (file == nullptr || std::fwrite(text.data(), 1, text.size(), file) != text.size() ||
        std::fclose(file) != 0) {
      std::perror(path.c_str());
      std::exit(1);
    }
    sizes_[records] = text.size();
    return path;
  }

  std::string folder_;
  std::map<long, std::string> paths_;
  std::map<long, std::size_t> sizes_;
};

ConfigFiles Files;

void BM_BlowfishInit(benchmark::State& state) {
  valkoris::BlowfishContext context;
  for (auto _ : state) {
    valkoris::BlowfishInit(context, kKey, kKeyLength);
    benchmark::DoNotOptimize(context);
    benchmark::ClobberMemory();
  }
  valkoris::BlowfishWipe(context);
}
BENCHMARK(BM_BlowfishInit);

// DecryptValue sets up the key schedule itself: this is the whole cost of
// one value.
void BM_DecryptValue32Digits(benchmark::State& state) {
  const std::string stored = Encrypted(kPlain);
  if (stored.size() != 32) {
    state.SkipWithError("the stored text does not have 32 digits");
    return;
  }
  char plain[kFieldBytes];
  for (auto _ : state) {
    valkoris::DecryptValue(stored.c_str(), kKey, kKeyLength, plain, sizeof plain);
    benchmark::DoNotOptimize(plain);
    benchmark::ClobberMemory();
  }
  if (std::strcmp(plain, kPlain) != 0) {
    state.SkipWithError("the value did not decrypt to its plain text");
  }
}
BENCHMARK(BM_DecryptValue32Digits);

void BM_ReadIniValueKeyLast(benchmark::State& state) {
  const long records = static_cast<long>(state.range(0));
  std::size_t bytes = 0;
  const std::string& path = Files.WithPassLast(records, &bytes);
  valkoris::ValueKeySetting key;
  std::memcpy(key.bytes, kKey, kKeyLength);
  key.length = kKeyLength;

  // The lookup every program runs; ReadIniValue is this on the run's key.
  valkoris::ConfigRecord record;
  const valkoris::LookupRequest request = {"", "PASS", 0};
  for (auto _ : state) {
    valkoris::LookupValue(request, key, path.c_str(), record, nullptr);
    benchmark::DoNotOptimize(record.value);
  }
  if (std::strcmp(record.value, kPlain) != 0) {
    state.SkipWithError("the lookup did not find the last record");
  }
  valkoris::SecureWipe(&record, sizeof record);
  valkoris::WipeValueKey(key);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                          static_cast<std::int64_t>(bytes));
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * records);
  state.SetComplexityN(records);
}
BENCHMARK(BM_ReadIniValueKeyLast)
    ->Arg(10)
    ->Arg(1000)
    ->Arg(100000)
    ->Unit(benchmark::kMicrosecond)
    ->Complexity(benchmark::oN);

}  // namespace

BENCHMARK_MAIN();
