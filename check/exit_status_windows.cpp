#include "check/exit_status.h"

namespace valkoris {

// A Windows exit status keeps all 32 bits, so the result itself is the
// status (%ERRORLEVEL% shows -1, -204 or 256).
int CountFailureStatus(int result) {
  if (result == 0 || result == kExitSuccess) {
    return kExitCountFailedAmbiguous;
  }
  return result;
}

}  // namespace valkoris
