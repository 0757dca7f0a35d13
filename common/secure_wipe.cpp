#include "common/secure_wipe.h"

namespace valkoris {

void SecureWipe(void* data, std::size_t size) {
  volatile unsigned char* bytes = static_cast<volatile unsigned char*>(data);
  for (std::size_t i = 0; i < size; ++i) {
    bytes[i] = 0;
  }
  __asm__ __volatile__("" : : "r"(data) : "memory");
}

}  // namespace valkoris
