#ifndef VALKORIS_CONFIG_REGULAR_FILE_H
#define VALKORIS_CONFIG_REGULAR_FILE_H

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
// regular file (close it), otherwise *fd is -1.
FileOpenResult OpenRegularFile(const char* path, int* fd);

}  // namespace valkoris

#endif
