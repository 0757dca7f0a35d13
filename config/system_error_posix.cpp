#include <cstring>

#include "config/system_error.h"

namespace valkoris {

const char* SystemErrorText(int error) { return std::strerror(error); }

}  // namespace valkoris
