#include "config/text_start.h"

namespace valkoris {

const char* AsciiRewriteAdvice() {
  return "(in PowerShell: Get-Content FILE | Set-Content -Encoding ascii NEW, then NEW in its "
         "place)";
}

}  // namespace valkoris
