#include "common/path_names.h"

namespace valkoris {

bool IsPathSeparator(char c) { return c == '/'; }

std::size_t DriveLength(const char*) { return 0; }

}  // namespace valkoris
