#include "common/bounded_copy.h"

#include <cstring>

namespace valkoris {

bool CopyBounded(char* out, std::size_t outSize, const char* text) {
  if (outSize == 0) {
    return false;
  }
  const std::size_t length = std::strlen(text);
  const std::size_t kept = length < outSize ? length : outSize - 1;
  std::memmove(out, text, kept);
  out[kept] = '\0';
  return kept == length;
}

}  // namespace valkoris
