#ifndef VALKORIS_COMMON_SECURE_WIPE_H
#define VALKORIS_COMMON_SECURE_WIPE_H

#include <cstddef>

namespace valkoris {

// Overwrites size bytes at data with zeros. The stores go through a volatile
// pointer and are followed by a compiler barrier, so they are not removed as
// dead stores even when the memory is never read again.
void SecureWipe(void* data, std::size_t size);

}  // namespace valkoris

#endif
