#ifndef VALKORIS_MONITOR_OUTPUT_FILE_SYSTEM_H
#define VALKORIS_MONITOR_OUTPUT_FILE_SYSTEM_H

#include <cstddef>

namespace valkoris {

// The replacement of the file at path, which OutputTargetRefusal has let
// pass, by the text in one step: each platform's (output_file_posix.cpp,
// output_file_windows.cpp), as output_file.h tells. On failure error says
// why.
bool ReplaceOutputFile(const char* text, std::size_t length, const char* path, char* error,
                       std::size_t errorSize);

}  // namespace valkoris

#endif
