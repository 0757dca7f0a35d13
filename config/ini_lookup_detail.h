#ifndef VALKORIS_CONFIG_INI_LOOKUP_DETAIL_H
#define VALKORIS_CONFIG_INI_LOOKUP_DETAIL_H

#include <cstddef>

namespace valkoris {

// The field rules of the lookup (config/ini_lookup.h), on their own for the
// unit tests, which hold them to the record format's edges. Nothing outside
// the lookup calls them.

// Position of the n-th occurrence of c in text; of the last one when there
// are fewer than n; -1 when there is none.
int FindNthChar(const char* text, char c, int n);

// Copies len characters of text from position start on into out (outSize
// bytes, always terminated, a longer copy is cut). len 0 copies to the end of
// the text; a negative len copies nothing and leaves out as it was. Nothing is
// read beyond the end of the text.
void CopySubstring(const char* text, int start, int len, char* out, std::size_t outSize);

}  // namespace valkoris

#endif
