#ifndef VALKORIS_MONITOR_OUTPUT_FILE_H
#define VALKORIS_MONITOR_OUTPUT_FILE_H

#include <cstddef>

#include "monitor/options.h"

namespace valkoris {

// Whether the output may go to the file at path, judged before any check:
// false with the message ("-o: the folder F does not exist") when the name
// ends with a separator or names a folder, when its folder does not exist
// (on Windows either slash separates), or when what is there may never be
// replaced. Only nothing, a regular file, or a symbolic link to a regular
// file or to nothing is replaced (the link is replaced, what it points to
// stays as it is). A device, FIFO, socket, a link to one, or a name in or
// a link into the system's own file systems (/proc, /sys, judged by the
// folder's file system: /dev/fd/1, /dev/stdout) never is: replacing
// /dev/null would break it for every user. On Windows a device (NUL, CON)
// or a pipe is refused.
bool OutputTargetUsable(const char* path, char* message, std::size_t size);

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

// The output, written as it is produced, to standard output (path null) or
// into a new file beside the file at path, which replaces it in one step
// once the output is complete: a reader (the Prometheus textfile
// collector) sees the old file or the new one, never a part, and an output
// of any size is written. OpenOutput starts it; WriteOutputPart, a
// TextSink (common/text_buffer.h), adds each piece; CloseOutput ends it.
// Every function returns false with error saying why (one line, no line
// feed); on any failure, or when CloseOutput is told the output is not
// complete, the new file is removed and the previous file stays as it was.
// The new file is removed too when a signal that ends the program comes
// before the rename (output_file_posix.cpp: SIGTERM, SIGINT, SIGHUP,
// SIGUSR1, SIGUSR2, SIGALRM, SIGVTALRM, SIGPROF; a file size limit is a
// failed write, not SIGXFSZ). A new file gets mode 0644 whatever the umask;
// a replaced one keeps the mode it had.
// On Windows (output_file_windows.cpp) the new file replaces the target
// with ReplaceFileW, which keeps the target's access list, or takes its
// name with MoveFileExW (replace, write-through) when there is none, and
// Ctrl+C before that removes it.
bool OpenOutput(const char* path, char* error, std::size_t errorSize);
bool WriteOutputPart(void* context, const char* text, std::size_t length);
bool CloseOutput(bool complete, char* error, std::size_t errorSize);

}  // namespace valkoris

#endif
