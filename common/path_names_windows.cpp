#include "common/path_names.h"

namespace valkoris {

bool IsPathSeparator(char c) { return c == '/' || c == '\\'; }

std::size_t DriveLength(const char* path) {
  const char letter = path[0];
  const bool isLetter = (letter >= 'a' && letter <= 'z') || (letter >= 'A' && letter <= 'Z');
  return isLetter && path[1] == ':' ? 2 : 0;
}

}  // namespace valkoris
