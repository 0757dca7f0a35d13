#include "check/check_run.h"

#ifndef VALKORIS_VALUE_KEY_FILE
#error "VALKORIS_VALUE_KEY_FILE names the key file and is set by the build"
#endif

namespace valkoris {

const char* const ValueKeyFilePath = VALKORIS_VALUE_KEY_FILE;

}  // namespace valkoris
