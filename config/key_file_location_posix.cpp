#include "config/key_file_location.h"

namespace valkoris {

const char* InstalledKeyFile(const char* built) { return built; }

}  // namespace valkoris
