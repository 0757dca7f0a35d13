#include "common/secret_mask.h"

#include <cstring>

namespace valkoris {

int MaskSecret(char* text, std::size_t size, const char* secret) {
  const std::size_t secretLength = std::strlen(secret);
  if (secretLength < kMinMaskedSecret) {
    return 0;
  }
  const std::size_t length = strnlen(text, size);
  int found = 0;
  // Each position is tested for an occurrence before it is masked, and an
  // occurrence reads only positions at or after its start, so the bytes
  // compared are still the original ones.
  std::size_t maskedUntil = 0;
  for (std::size_t i = 0; i < length; ++i) {
    if (length - i >= secretLength && std::memcmp(text + i, secret, secretLength) == 0) {
      maskedUntil = i + secretLength;
      ++found;
    }
    if (i < maskedUntil) {
      text[i] = '*';
    }
  }
  return found;
}

}  // namespace valkoris
