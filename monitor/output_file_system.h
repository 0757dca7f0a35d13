#ifndef VALKORIS_MONITOR_OUTPUT_FILE_SYSTEM_H
#define VALKORIS_MONITOR_OUTPUT_FILE_SYSTEM_H

#include <cstddef>

namespace valkoris {

// Each platform's part of the output file (output_file_posix.cpp,
// output_file_windows.cpp), as output_file.h tells.

// Whether path names a folder.
bool IsOutputFolder(const char* path);

// Why what is at path is never replaced, as words that follow "PATH " ("is
// a character device, not a regular file"), or null when it may be.
const char* OutputKindRefusal(const char* path);

// The new file beside path: created by BeginReplacement, written by
// WriteReplacement (false on a failure, whose reason FinishReplacement
// tells), renamed over path by FinishReplacement when complete, else
// removed. Each false with error saying why.
bool BeginReplacement(const char* path, char* error, std::size_t errorSize);
bool WriteReplacement(const char* text, std::size_t length);
bool FinishReplacement(const char* path, bool complete, char* error, std::size_t errorSize);

}  // namespace valkoris

#endif
