// DecryptValue over arbitrary stored text and arbitrary key bytes.
// Input: one byte n, then n key bytes (fewer when the input ends first),
// then the stored text up to the end of the input (a zero byte ends it).
// Checks, besides the sanitizers:
//  - the plain value stays within its buffer, whatever that buffer's size,
//    and a smaller buffer (one of 0, 1, 8, 9 and 24 bytes, by the input's
//    size) gives a prefix of what a full one gives;
//  - no more plain bytes come out than whole blocks went in;
//  - the key schedule is all zeros again afterwards;
//  - the value encrypted again decrypts to itself.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "cipher/stored_value.h"
#include "config/ini_lookup.h"

namespace {

using valkoris::kBlockBytes;
using valkoris::kFieldBytes;
using valkoris::kHexDigitsPerBlock;

void Fail(const char* what) {
  std::fprintf(stderr, "%s\n", what);
  std::abort();
}

void CheckContextWiped() {
  static const valkoris::BlowfishContext kZero = {};
  if (std::memcmp(&valkoris::ValueContext, &kZero, sizeof kZero) != 0) {
    Fail("the key schedule was left behind");
  }
}

// Decrypts into a heap buffer of exactly plainSize bytes, so that any write
// or read past it is caught.
std::string Decrypt(const char* stored, const unsigned char* key, int keyLength,
                    std::size_t plainSize) {
  std::unique_ptr<char[]> plain(new char[plainSize]);
  valkoris::DecryptValue(stored, key, keyLength, plain.get(), plainSize);
  CheckContextWiped();
  if (plainSize == 0) {
    return std::string();
  }
  if (strnlen(plain.get(), plainSize) >= plainSize) {
    Fail("the plain value is not terminated within its buffer");
  }
  return plain.get();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) {
    return 0;
  }
  std::size_t keyLength = data[0];
  if (keyLength > size - 1) {
    keyLength = size - 1;
  }
  // Copies of exactly their length: the key without a terminator, the
  // stored text with one.
  std::unique_ptr<unsigned char[]> key(new unsigned char[keyLength]);
  std::memcpy(key.get(), data + 1, keyLength);
  const std::size_t textLength =
      strnlen(reinterpret_cast<const char*>(data + 1 + keyLength), size - 1 - keyLength);
  std::unique_ptr<char[]> stored(new char[textLength + 1]);
  std::memcpy(stored.get(), data + 1 + keyLength, textLength);
  stored[textLength] = '\0';
  const int k = static_cast<int>(keyLength);

  const std::string full = Decrypt(stored.get(), key.get(), k, kFieldBytes);
  if (full.size() > textLength / kHexDigitsPerBlock * kBlockBytes) {
    Fail("more plain bytes than whole blocks of stored text");
  }
  // One smaller buffer per input, by its size: each decryption sets up a
  // key schedule of 521 block encryptions, most of an input's time.
  static const std::size_t kSmallerSizes[] = {0, 1, 8, 9, 24};
  const std::size_t plainSize =
      kSmallerSizes[size % (sizeof kSmallerSizes / sizeof *kSmallerSizes)];
  const std::string prefix = Decrypt(stored.get(), key.get(), k, plainSize);
  if (plainSize > 0 && prefix != full.substr(0, plainSize - 1)) {
    Fail("a smaller buffer gave something other than a prefix");
  }

  char hex[kFieldBytes * 2 + kHexDigitsPerBlock + 1];
  if (!valkoris::EncryptValue(full.c_str(), key.get(), k, hex, sizeof hex)) {
    Fail("a decrypted value could not be encrypted again");
  }
  const std::size_t blocks = (full.size() + kBlockBytes - 1) / kBlockBytes;
  if (std::strlen(hex) != blocks * kHexDigitsPerBlock ||
      std::strspn(hex, "0123456789ABCDEF") != std::strlen(hex)) {
    Fail("the encrypted text is not whole blocks of upper-case hexadecimal digits");
  }
  if (Decrypt(hex, key.get(), k, kFieldBytes) != full) {
    Fail("the value encrypted again does not decrypt to itself");
  }
  return 0;
}
