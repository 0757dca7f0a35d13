#include "monitor/output_file.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "common/descriptor_io.h"
#include "common/path_names.h"
#include "config/file_identity.h"
#include "db/odbc_files.h"
#include "monitor/output_file_system.h"

namespace valkoris {

namespace {

// Standard output's descriptor on every platform.
constexpr int kStandardOutput = 1;

// The longest path either platform takes, with its terminating zero.
constexpr std::size_t kLongestPath = 32768;

// The output being written: where to, and whether a write failed (with
// standard output's error number; the new file's reason is the platform's).
struct OutputState {
  const char* path;
  bool failed;
  int failure;
};
OutputState Output;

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

bool OutputTargetUsable(const char* path, char* message, std::size_t size) {
  if (path[0] == '\0') {
    std::snprintf(message, size, "-o needs a file name");
    return false;
  }
  const std::size_t length = std::strlen(path);
  if ((length > 0 && IsPathSeparator(path[length - 1])) || IsOutputFolder(path)) {
    std::snprintf(message, size, "-o: %s is a folder, not a regular file", path);
    return false;
  }
  std::size_t slash = length;
  for (std::size_t i = 0; i < length; ++i) {
    if (IsPathSeparator(path[i])) {
      slash = i;
    }
  }
  if (slash < length) {
    // The folder without its last separator, or the root itself.
    static char folder[kLongestPath];
    const std::size_t folderLength = slash == 0 ? 1 : slash;
    if (folderLength >= sizeof folder) {
      std::snprintf(message, size, "-o: the file name is too long");
      return false;
    }
    std::memcpy(folder, path, folderLength);
    folder[folderLength] = '\0';
    if (!IsOutputFolder(folder)) {
      std::snprintf(message, size, "-o: the folder %s does not exist", folder);
      return false;
    }
  }
  const char* refusal = OutputKindRefusal(path);
  if (refusal != nullptr) {
    std::snprintf(message, size, "-o: %s %s", path, refusal);
    return false;
  }
  return true;
}

bool OpenOutput(const char* path, char* error, std::size_t errorSize) {
  Output = {};
  Output.path = path;
  if (path == nullptr) {
    return true;
  }
  // What is there may have changed since the options were judged.
  const char* refusal = OutputKindRefusal(path);
  if (refusal != nullptr) {
    std::snprintf(error, errorSize, "%s not written: it %s", path, refusal);
    return false;
  }
  return BeginReplacement(path, error, errorSize);
}

bool WriteOutputPart(void*, const char* text, std::size_t length) {
  if (Output.failed) {
    return false;
  }
  const bool written = Output.path == nullptr ? WriteAll(kStandardOutput, text, length)
                                              : WriteReplacement(text, length);
  if (!written) {
    Output.failed = true;
    Output.failure = errno;
  }
  return written;
}

bool CloseOutput(bool complete, char* error, std::size_t errorSize) {
  if (Output.path != nullptr) {
    return FinishReplacement(Output.path, complete && !Output.failed, error, errorSize);
  }
  if (Output.failed) {
    std::snprintf(error, errorSize, "standard output not written: %s",
                  std::strerror(Output.failure));
    return false;
  }
  if (!complete) {
    std::snprintf(error, errorSize, "out of memory for the output");
    return false;
  }
  return true;
}

}  // namespace valkoris
