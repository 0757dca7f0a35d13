#include <cerrno>
#include <cstring>

#include "config/system_error.h"

namespace valkoris {

const char* SystemErrorText(int error) { return std::strerror(error); }

int LastReadError() { return errno; }

bool IsAccessDenied(int error) { return error == EACCES || error == EPERM; }

}  // namespace valkoris
