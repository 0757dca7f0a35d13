// check_valkoris's arguments (monitor/options.h) over arbitrary bytes.
// Input: the arguments after the program's name, each ended by a zero byte
// (at most 64 of them). Checks, besides the sanitizers:
//  - the message is terminated within its room, and says something
//    whenever the arguments are refused;
//  - arguments that are accepted give at least one file, each a path among
//    the arguments with a label of letters, digits, "_", "." and "-" that
//    no other file has; a bound and a number of checks within their limits;
//  - a second reading of the same arguments gives the same result, as
//    the scan keeps no state between readings.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "monitor/options.h"

namespace {

[[noreturn]] void Fail(const char* what, const std::string& detail = std::string()) {
  std::fprintf(stderr, "%s%s%s\n", what, detail.empty() ? "" : ": ", detail.c_str());
  std::abort();
}

constexpr std::size_t kMostArguments = 64;
constexpr std::size_t kMessageBytes = 512;

bool IsLabelChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
         c == '.' || c == '-';
}

struct Parsed {
  valkoris::ParseResult result;
  std::string message;
  std::vector<std::string> paths;
  std::vector<std::string> labels;
};

Parsed Parse(std::vector<std::string>& words) {
  std::vector<char*> argv;
  static char program[] = "check_valkoris";
  argv.push_back(program);
  for (std::string& word : words) {
    argv.push_back(&word[0]);
  }
  argv.push_back(nullptr);
  const int argc = static_cast<int>(argv.size() - 1);
  std::vector<valkoris::MonitorFile> slots(static_cast<std::size_t>(argc));
  valkoris::MonitorOptions options;
  char message[kMessageBytes];
  std::memset(message, 0x5A, sizeof message);
  Parsed parsed;
  parsed.result = valkoris::ParseMonitorOptions(argc, argv.data(), "default-key-file", slots.data(),
                                                options, message, sizeof message);
  if (strnlen(message, sizeof message) >= sizeof message) {
    Fail("the message is not terminated within its room");
  }
  // The arguments it quotes may hold any byte: the program prints it
  // through the plug-in text escape.
  parsed.message = message;
  if ((parsed.result == valkoris::ParseResult::kBad ||
       parsed.result == valkoris::ParseResult::kUnusable) &&
      parsed.message.empty()) {
    Fail("arguments refused without a message");
  }
  if (parsed.result != valkoris::ParseResult::kRun &&
      parsed.result != valkoris::ParseResult::kUnusable) {
    return parsed;
  }
  if (options.fileCount == 0 || options.fileCount > static_cast<std::size_t>(argc)) {
    Fail("accepted arguments without a file, or with more files than arguments");
  }
  if (options.jobs < 1 || options.jobs > valkoris::kMaxJobs || !(options.timeoutSeconds > 0)) {
    Fail("a number of checks or a bound outside its limits");
  }
  std::set<std::string> labels;
  for (std::size_t i = 0; i < options.fileCount; ++i) {
    const valkoris::MonitorFile& file = options.files[i];
    bool among = false;
    for (std::size_t k = 1; k < static_cast<std::size_t>(argc) && !among; ++k) {
      among = file.path >= argv[k] && file.path <= argv[k] + std::strlen(argv[k]);
    }
    if (!among) {
      Fail("a file's path is not among the arguments");
    }
    const std::size_t length = strnlen(file.label, valkoris::kLabelBytes);
    if (length == 0 || length >= valkoris::kLabelBytes) {
      Fail("a label is empty or not terminated within its room");
    }
    for (std::size_t k = 0; k < length; ++k) {
      if (!IsLabelChar(file.label[k])) {
        Fail("a label holds a character outside its set", file.label);
      }
    }
    if (!labels.insert(file.label).second) {
      Fail("two files have the same label", file.label);
    }
    parsed.paths.emplace_back(file.path);
    parsed.labels.emplace_back(file.label);
  }
  return parsed;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const char* bytes = reinterpret_cast<const char*>(data);
  std::vector<std::string> words;
  std::size_t at = 0;
  while (at < size && words.size() < kMostArguments) {
    const std::size_t length = strnlen(bytes + at, size - at);
    words.emplace_back(bytes + at, length);
    at += length + 1;
  }
  std::vector<std::string> again = words;
  const Parsed first = Parse(words);
  const Parsed second = Parse(again);
  if (first.result != second.result || first.message != second.message ||
      first.paths != second.paths || first.labels != second.labels) {
    Fail("a second reading of the same arguments differs");
  }
  return 0;
}
