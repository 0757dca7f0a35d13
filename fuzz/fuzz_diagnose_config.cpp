// valkoris-diagnose's reading of the configuration file (its section 1:
// the file's facts, its lines and records, what the format makes of them)
// over arbitrary file bytes. Checks, besides
// the sanitizers: the report is plain ASCII lines, as the program
// promises whatever the file holds; and its status is one of its three.
// The report goes to a temporary file in place of standard output.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <unistd.h>

#include "diagnose/report.h"
#include "diagnose/sections.h"
#include "fuzz_files.h"

namespace {

int ConfigFd = -1;
char ConfigPath[fuzz_files::kPathBytes];
int ReportFd = -1;

[[noreturn]] void Fail(const char* what, const std::string& detail = std::string()) {
  std::fprintf(stderr, "%s%s%s\n", what, detail.empty() ? "" : ": ", detail.c_str());
  std::abort();
}

std::string ReportText() {
  std::fflush(stdout);
  std::string text;
  char chunk[4096];
  for (off_t at = 0;;) {
    const ssize_t got = pread(ReportFd, chunk, sizeof chunk, at);
    if (got <= 0) {
      break;
    }
    text.append(chunk, static_cast<std::size_t>(got));
    at += got;
  }
  return text;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  ConfigFd = fuzz_files::TemporaryFile("valkoris-fuzz-diagnose", ConfigPath);
  ReportFd = fuzz_files::TemporaryFile("valkoris-fuzz-report", nullptr);
  std::fflush(stdout);
  if (dup2(ReportFd, STDOUT_FILENO) < 0) {
    Fail("standard output cannot be redirected");
  }
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz_files::Rewrite(ConfigFd, data, size);
  std::fflush(stdout);
  if (ftruncate(STDOUT_FILENO, 0) != 0 || lseek(STDOUT_FILENO, 0, SEEK_SET) != 0) {
    Fail("the report file cannot be emptied");
  }
  valkoris::diagnose::DiagnoseState state = {};
  state.configPath = ConfigPath;
  state.keyFilePath = "/nonexistent/valkoris-fuzz-key";
  valkoris::diagnose::ResetReport();
  valkoris::diagnose::ConfigFileSection(state);
  const int status = valkoris::diagnose::ReportStatus();
  if (status < 0 || status > 2) {
    Fail("a report status outside 0 to 2");
  }
  const std::string report = ReportText();
  for (char c : report) {
    const unsigned char byte = static_cast<unsigned char>(c);
    if (byte != '\n' && (byte < 0x20 || byte > 0x7E)) {
      Fail("the report holds a byte that is not printable ASCII", report);
    }
  }
  return 0;
}
