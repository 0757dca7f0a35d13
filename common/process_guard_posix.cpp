#include "common/process_guard.h"

#include <csignal>

#include <sys/prctl.h>
#include <sys/resource.h>

namespace valkoris {

void ProtectProcess() {
  const rlimit noCore = {0, 0};
  setrlimit(RLIMIT_CORE, &noCore);
#if !defined(__SANITIZE_ADDRESS__)
  // The leak checker of an AddressSanitizer build inspects the process from
  // a traced helper, which a non-dumpable process refuses; the core limit
  // above still keeps the secrets of such a build out of core files.
  prctl(PR_SET_DUMPABLE, 0, 0, 0, 0);
#endif
  std::signal(SIGPIPE, SIG_IGN);
}

}  // namespace valkoris
