// The facts of a file that are the same on every platform: how it opened,
// and how its text begins. Its owner and permissions are the platform's
// (file_facts_posix.cpp, file_facts_windows.cpp).

#include <cstdio>
#include <cstring>

#include <fcntl.h>
#include <unistd.h>

#include "common/child_runner.h"
#include "common/descriptor_io.h"
#include "common/secure_wipe.h"
#include "config/system_error.h"
#include "diagnose/report.h"
#include "diagnose/sections.h"

namespace valkoris::diagnose {

namespace {

// How the report names each result of opening a file: a state for a fact
// about the file ("read"), and for a finding what it means for the
// administrator, with the likely cause.
struct OpenWords {
  FileOpenResult result;
  const char* state;
  const char* failure;
};
constexpr OpenWords kOpenWords[] = {
    {FileOpenResult::kOpened, "read", "it opens"},
    {FileOpenResult::kMissing, "missing", "it does not exist (or a folder on its path is missing)"},
    {FileOpenResult::kNoPermission, "not readable by this account",
     "this account may not read it (or may not enter a folder on its path)"},
    {FileOpenResult::kNotRegular, "not a regular file",
     "it is not a regular file (a folder, FIFO, socket or device)"},
    {FileOpenResult::kFailed, "cannot be opened", "the system refuses to open it"},
};

const OpenWords& WordsOf(FileOpenResult result) {
  for (const OpenWords& words : kOpenWords) {
    if (words.result == result) {
      return words;
    }
  }
  return kOpenWords[sizeof kOpenWords / sizeof kOpenWords[0] - 1];
}

}  // namespace

const char* OpenStateWords(FileOpenResult result) { return WordsOf(result).state; }

const char* OpenFailureWords(FileOpenResult result) { return WordsOf(result).failure; }

SystemReasonText SystemReason(int systemError) {
  SystemReasonText reason = {};
  if (systemError != 0) {
    std::snprintf(reason.text, sizeof reason.text, "; the system says: %s",
                  SystemErrorText(systemError));
  }
  return reason;
}

CrashText ChildCrashWords(int code) {
  CrashText words = {};
  DescribeChildCrash(code, words.text, sizeof words.text);
  return words;
}

}  // namespace valkoris::diagnose
