#include "config/record_format.h"

namespace valkoris {

// Standard output is in text mode: each line feed is written as CR LF.
std::size_t WrittenLineEndBytes() { return 2; }

}  // namespace valkoris
