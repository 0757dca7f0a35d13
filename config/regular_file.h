#ifndef VALKORIS_CONFIG_REGULAR_FILE_H
#define VALKORIS_CONFIG_REGULAR_FILE_H

#include <sys/stat.h>

namespace valkoris {

// Opening a file that the programs read: the configuration file and the key
// file. Only a regular file (or a symbolic link to one) is accepted. The
// file is opened without blocking, so that a FIFO or a device cannot hang
// the run; a pipe such as /dev/stdin could be read only once, by the first
// of several lookups.
enum class FileOpenResult {
  kOpened,
  kMissing,       // no such file, or a folder on the way is missing
  kNoPermission,  // the file or a folder on the way may not be read
  kNotRegular,    // a folder, FIFO, socket, device or pipe
  kFailed,        // any other reason the system gives
};

// Opens path for reading; on kOpened *fd is a blocking descriptor of the
// regular file (close it), otherwise *fd is -1. info, when given, receives
// the file's status on kOpened. systemError, when given, receives the
// system's error number of a failed open or status (its text:
// config/system_error.h), and 0 on kOpened and for a file that opened but
// is not a regular one.
FileOpenResult OpenRegularFile(const char* path, int* fd, struct stat* info = nullptr,
                               int* systemError = nullptr);

// Whether path would open: opens it as above and closes it again.
FileOpenResult ProbeRegularFile(const char* path, int* systemError = nullptr);

// English words for a result, as the programs other than valkoris name it
// ("no such file", "permission denied", ...).
const char* FileOpenWords(FileOpenResult result);

}  // namespace valkoris

#endif
