#include "config/text_start.h"

namespace valkoris {

const char* AsciiRewriteAdvice() { return "(iconv -f UTF-16 -t ASCII)"; }

}  // namespace valkoris
