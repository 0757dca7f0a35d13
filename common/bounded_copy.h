#ifndef VALKORIS_COMMON_BOUNDED_COPY_H
#define VALKORIS_COMMON_BOUNDED_COPY_H

#include <cstddef>

namespace valkoris {

// Copies the zero-terminated text into out, which holds outSize bytes, and
// always terminates out. Returns false when the text had to be cut to fit.
bool CopyBounded(char* out, std::size_t outSize, const char* text);

}  // namespace valkoris

#endif
