/*
 * Tests a path by really opening it, and puts results into words.
 */
#include "config/regular_file.h"

#include <unistd.h>

namespace valkoris {

FileOpenResult ProbeRegularFile(const char* path, int* systemError) {
  int fd = -1;
  const FileOpenResult result = OpenRegularFile(path, &fd, nullptr, systemError);
  // fd stays -1 unless the open succeeded, so failures leave nothing to close.
  if (fd >= 0) {
    close(fd);
  }
  return result;
}

const char* FileOpenWords(FileOpenResult result) {
  switch (result) {
    case FileOpenResult::kOpened:
      return "opened";
    case FileOpenResult::kMissing:
      return "no such file";
    case FileOpenResult::kNoPermission:
      return "permission denied";
    case FileOpenResult::kNotRegular:
      return "not a regular file";
    // Shares the final return with values outside the enum.
    case FileOpenResult::kFailed:
      break;
  }
  return "cannot be read";
}

}  // namespace valkoris
