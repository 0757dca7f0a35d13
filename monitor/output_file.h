#ifndef VALKORIS_MONITOR_OUTPUT_FILE_H
#define VALKORIS_MONITOR_OUTPUT_FILE_H

#include <cstddef>

#include "monitor/options.h"

namespace valkoris {

// Why the output may not replace what is at path, as words that follow
// "PATH " ("is a character device, not a regular file"), or null when it
// may: nothing is there, a regular file, or a symbolic link to a regular
// file or to nothing (the link is replaced, what it points to stays as it
// is). A device, FIFO, socket or folder, or a link to one or into /proc
// (/dev/stdout), is never replaced: replacing /dev/null would break it for
// every user.
const char* OutputTargetRefusal(const char* path);

// Why the output may not replace what is at path because this run reads
// that file: the key file, a configuration file of files (count of them)
// or a file the driver manager reads (odbc.ini, odbcinst.ini). A file is
// the same when the name's own identity (a link is what the rename
// replaces) or the file it leads to is one of those files, whatever name
// reaches it (config/file_identity.h). Returns the words that follow
// "PATH " ("names the key file K (the same device and inode), which this
// run reads"), or null when nothing is there yet or it is none of them.
const char* OutputReadFileRefusal(const char* path, const char* keyFile, const MonitorFile* files,
                                  std::size_t count);

// Writes the text to standard output (path null) or replaces the file at
// path in one step: the text is written to a new file beside it, which is
// then renamed over it, so that a reader (the Prometheus textfile
// collector) sees the old file or the new one, never a part. On failure the
// previous file is left as it was, the new one removed, and error says why
// (one line, no line feed); the new file is removed too when SIGTERM,
// SIGINT or SIGHUP ends the program before the rename. The file gets mode
// 0666 less the umask, as a file the shell writes would.
// On Windows (output_file_windows.cpp) a folder or a device (NUL, CON) is
// refused, the new file replaces the target with ReplaceFileW, which keeps
// the target's access list, or takes its name with MoveFileExW (replace,
// write-through) when there is none, and Ctrl+C before that removes it.
bool WriteOutput(const char* text, std::size_t length, const char* path, char* error,
                 std::size_t errorSize);

}  // namespace valkoris

#endif
