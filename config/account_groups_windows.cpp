#include "config/account_groups.h"

namespace valkoris {

bool FindGroupNotHeld(const char*, GroupNotHeld&) { return false; }

}  // namespace valkoris
