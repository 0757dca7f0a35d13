#include "check/exit_status.h"

namespace valkoris {

int CountFailureStatus(int result) {
  const int status = static_cast<int>(static_cast<unsigned int>(result) & 0xFFu);
  if (status == 0 || status == kExitSuccess) {
    return kExitCountFailedAmbiguous;
  }
  return status;
}

}  // namespace valkoris
