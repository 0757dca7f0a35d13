#include "common/secret_mask.h"

#include <cstring>

namespace valkoris {

namespace {

bool OccursAt(const char* text, std::size_t length, std::size_t at, const char* secret,
              std::size_t secretLength) {
  return length - at >= secretLength && std::memcmp(text + at, secret, secretLength) == 0;
}

// How many characters at the end of text (length characters) are the
// secret's first ones, fewer than the whole secret (a whole one is an
// occurrence); 0 for a text too short to have been cut.
std::size_t CutStartLength(const char* text, std::size_t length, const char* secret,
                           std::size_t secretLength) {
  if (length < kCutTextChars || secretLength < 2) {
    return 0;
  }
  for (std::size_t n = secretLength - 1; n > 0; --n) {
    if (std::memcmp(text + length - n, secret, n) == 0) {
      return n;
    }
  }
  return 0;
}

}  // namespace

int MaskSecret(char* text, std::size_t size, const char* secret) {
  const std::size_t secretLength = std::strlen(secret);
  if (secretLength < kMinMaskedSecret) {
    return 0;
  }
  const std::size_t length = strnlen(text, size);
  // Both are judged on the original bytes: the cut start before anything
  // is masked, and each occurrence before its first byte is (an occurrence
  // reads only positions at or after its start).
  const std::size_t cut = CutStartLength(text, length, secret, secretLength);
  int found = cut > 0 ? 1 : 0;
  std::size_t maskedUntil = 0;
  for (std::size_t i = 0; i < length; ++i) {
    if (OccursAt(text, length, i, secret, secretLength)) {
      maskedUntil = i + secretLength;
      ++found;
    }
    if (i < maskedUntil || i >= length - cut) {
      text[i] = '*';
    }
  }
  return found;
}

bool HoldsSecret(const char* text, std::size_t size, const char* secret) {
  const std::size_t secretLength = std::strlen(secret);
  if (secretLength == 0) {
    return false;
  }
  const std::size_t length = strnlen(text, size);
  if (CutStartLength(text, length, secret, secretLength) > 0) {
    return true;
  }
  for (std::size_t i = 0; i < length; ++i) {
    if (OccursAt(text, length, i, secret, secretLength)) {
      return true;
    }
  }
  return false;
}

}  // namespace valkoris
