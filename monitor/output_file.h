#ifndef VALKORIS_MONITOR_OUTPUT_FILE_H
#define VALKORIS_MONITOR_OUTPUT_FILE_H

#include <cstddef>

namespace valkoris {

// Writes the text to standard output (path null) or replaces the file at
// path in one step: the text is written to a new file beside it, which is
// then renamed over it, so that a reader (the Prometheus textfile
// collector) sees the old file or the new one, never a part. On failure the
// previous file is left as it was, the new one removed, and error says why
// (one line, no line feed). The file gets mode 0666 less the umask, as a
// file the shell writes would.
bool WriteOutput(const char* text, std::size_t length, const char* path, char* error,
                 std::size_t errorSize);

}  // namespace valkoris

#endif
