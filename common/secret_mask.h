#ifndef VALKORIS_COMMON_SECRET_MASK_H
#define VALKORIS_COMMON_SECRET_MASK_H

#include <cstddef>

namespace valkoris {

// A secret shorter than this is not masked: its few characters stand in
// too many ordinary words, and the stars would show where they stood
// ("Acc*ss d*ni*d"). A program that must not show such a secret withholds
// the whole text instead (HoldsSecret).
constexpr std::size_t kMinMaskedSecret = 4;

// A text this long may have been cut without a word: the driver manager
// keeps a driver's first 512 characters, and a record that fills its
// buffer ends where the buffer does. A secret at its end may be there
// only in part.
constexpr std::size_t kCutTextChars = 512;

// Replaces every occurrence of secret in text (size bytes, zero-terminated
// within them, or the whole room) by as many '*': each byte that is part
// of some occurrence, overlapping ones included, becomes '*'. In a text of
// kCutTextChars or more characters, the longest end of the text that is a
// start of the secret becomes '*' too, so that a cut inside the secret
// shows none of it. Nothing happens for a secret shorter than
// kMinMaskedSecret. Returns how many places were masked: the occurrences
// and the cut start.
int MaskSecret(char* text, std::size_t size, const char* secret);

// Whether text holds secret at a place that MaskSecret masks, for a secret
// of any length: a whole occurrence, or the start of the secret at the end
// of a text of kCutTextChars or more characters. An empty secret is never
// held.
bool HoldsSecret(const char* text, std::size_t size, const char* secret);

}  // namespace valkoris

#endif
