/*
 * Gives FormatRecord's room checks one byte per line feed, written untranslated.
 */
#include "config/record_format.h"

namespace valkoris {

std::size_t WrittenLineEndBytes() { return 1; }

}  // namespace valkoris
