#ifndef VALKORIS_COMMON_SECRET_MASK_H
#define VALKORIS_COMMON_SECRET_MASK_H

#include <cstddef>

namespace valkoris {

// A secret shorter than this is not masked: its few characters stand in
// too many ordinary words, which masking would garble without hiding much.
constexpr std::size_t kMinMaskedSecret = 4;

// Replaces every occurrence of secret in text (size bytes, zero-terminated
// within them) by as many '*': each byte that is part of some occurrence,
// overlapping ones included, becomes '*'. Nothing happens for a secret
// shorter than kMinMaskedSecret. Returns how many occurrences were found.
int MaskSecret(char* text, std::size_t size, const char* secret);

}  // namespace valkoris

#endif
