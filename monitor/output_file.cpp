/*
 * Routes the finished text to standard output or to the platform's file replacement, and turns a
 * failure into one message.
 */
#include "monitor/output_file.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "common/descriptor_io.h"
#include "monitor/output_file_system.h"

namespace valkoris {

namespace {

// Standard output's descriptor on every platform.
constexpr int kStandardOutput = 1;

}  // namespace

bool WriteOutput(const char* text, std::size_t length, const char* path, char* error,
                 std::size_t errorSize) {
  if (path == nullptr) {
    if (!WriteAll(kStandardOutput, text, length)) {
      // Uses the errno that WriteAll left, so no call may come between.
      std::snprintf(error, errorSize, "standard output not written: %s", std::strerror(errno));
      return false;
    }
    return true;
  }
  // ReplaceOutputFile does not check the target's kind itself, so this must come first.
  const char* refusal = OutputTargetRefusal(path);
  if (refusal != nullptr) {
    // For /dev/null on POSIX: "/dev/null not written: it is a character device, not a regular
    // file".
    std::snprintf(error, errorSize, "%s not written: it %s", path, refusal);
    return false;
  }
  return ReplaceOutputFile(text, length, path, error, errorSize);
}

}  // namespace valkoris
