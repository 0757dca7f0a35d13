#include "common/command_line.h"

namespace valkoris {

// The arguments are bytes as the caller gave them; paths are opened as such.
void TakeCommandLine(int*, char***) {}

}  // namespace valkoris
