#include "monitor/output_file.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "common/descriptor_io.h"
#include "config/file_identity.h"
#include "db/odbc_files.h"
#include "monitor/output_file_system.h"

namespace valkoris {

namespace {

// Standard output's descriptor on every platform.
constexpr int kStandardOutput = 1;

// The two identities of the output target.
struct TargetIdentity {
  FileIdentity own;
  FileIdentity reached;
};

// Whether the rename over the target would replace the file that path
// reaches, or the name that path is.
bool Replaces(const TargetIdentity& target, const char* path) {
  const FileIdentity reached = IdentityOfPath(path, LinkIdentity::kFollowed);
  const FileIdentity own = IdentityOfPath(path, LinkIdentity::kOwn);
  return SameIdentity(target.own, reached) || SameIdentity(target.reached, reached) ||
         SameIdentity(target.own, own);
}

const char* ReadFileWords(const char* what, const char* path) {
  static char words[4 * kOdbcPathBytes];
  std::snprintf(words, sizeof words, "names %s %s (%s), which this run reads", what, path,
                kSameFileWords);
  return words;
}

}  // namespace

const char* OutputReadFileRefusal(const char* path, const char* keyFile, const MonitorFile* files,
                                  std::size_t count) {
  const TargetIdentity target = {IdentityOfPath(path, LinkIdentity::kOwn),
                                 IdentityOfPath(path, LinkIdentity::kFollowed)};
  if (!target.own.known) {
    return nullptr;  // a new file replaces nothing
  }
  if (Replaces(target, keyFile)) {
    return ReadFileWords("the key file", keyFile);
  }
  for (std::size_t i = 0; i < count; ++i) {
    if (Replaces(target, files[i].path)) {
      return ReadFileWords("the configuration file", files[i].path);
    }
  }
  if (kOdbcPlacesAreFiles) {
    static OdbcFiles odbc;
    FindOdbcFiles(odbc);
    const char* const read[] = {odbc.userDataSources, odbc.systemDataSources, odbc.systemDrivers,
                                odbc.userDrivers};
    for (const char* file : read) {
      if (Replaces(target, file)) {
        return ReadFileWords("the driver manager's file", file);
      }
    }
  }
  return nullptr;
}

bool WriteOutput(const char* text, std::size_t length, const char* path, char* error,
                 std::size_t errorSize) {
  if (path == nullptr) {
    if (!WriteAll(kStandardOutput, text, length)) {
      std::snprintf(error, errorSize, "standard output not written: %s", std::strerror(errno));
      return false;
    }
    return true;
  }
  const char* refusal = OutputTargetRefusal(path);
  if (refusal != nullptr) {
    std::snprintf(error, errorSize, "%s not written: it %s", path, refusal);
    return false;
  }
  return ReplaceOutputFile(text, length, path, error, errorSize);
}

}  // namespace valkoris
