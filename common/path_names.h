#ifndef VALKORIS_COMMON_PATH_NAMES_H
#define VALKORIS_COMMON_PATH_NAMES_H

#include <cstddef>

namespace valkoris {

// How the platform spells a path's parts (path_names_posix.cpp,
// path_names_windows.cpp): on POSIX only "/" separates folders, and a
// backslash or a colon is an ordinary byte of a name; on Windows "\" and
// "/" both separate, and a path may begin with a drive ("C:").

// Whether the character separates a path's folders.
bool IsPathSeparator(char c);

// The bytes of the drive at the start of path ("C:" is 2), 0 when it has
// none (always 0 on POSIX).
std::size_t DriveLength(const char* path);

}  // namespace valkoris

#endif
