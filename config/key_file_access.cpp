#include "config/key_file_access.h"

namespace valkoris {

const char* KeyFileRefusalWords(unsigned refusal) {
  switch (refusal) {
    case kOthersMayWrite:
      return "others may write it";
    case kOthersMayRead:
      return "others may read it";
    case kGroupMayWrite:
      return "its group may write it";
    default:
      return nullptr;
  }
}

}  // namespace valkoris
