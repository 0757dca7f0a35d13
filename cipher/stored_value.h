#ifndef VALKORIS_CIPHER_STORED_VALUE_H
#define VALKORIS_CIPHER_STORED_VALUE_H

#include <cstddef>
#include <cstdint>

#include "cipher/blowfish.h"

namespace valkoris {

// The stored form of a value: Blowfish ciphertext in electronic-codebook
// mode, written as upper-case hexadecimal text, 16 digits per 8-byte block.
// Each 32-bit half of a block is little-endian in those bytes, plain and
// encrypted alike.
constexpr std::size_t kHexDigitsPerBlock = 16;
constexpr std::size_t kBlockBytes = 8;

// The context used while one value is decrypted; all zeros at every other
// time.
extern BlowfishContext ValueContext;

enum class BlockDirection { kEncrypt, kDecrypt };

// Encrypts or decrypts one block in place, its halves read and written
// little-endian.
void CryptBlock(const BlowfishContext& context, unsigned char* block, BlockDirection direction);

// Turns count hexadecimal characters into count / 2 bytes. Digits are 0-9 and
// the capital letters A-F; any other character still gives a byte (its code
// minus 48, modulo 256), nothing is rejected.
void HexToBin(const char* text, std::size_t count, unsigned char* out);

// Decrypts the stored text with the key into plain, which holds plainSize
// bytes and is always terminated. The plain value ends at the first zero byte
// of the decrypted blocks; only complete 16-digit blocks are decrypted, an
// incomplete trailing block is ignored. A value longer than plain can hold is
// cut. The key schedule (ValueContext) is wiped before the function returns.
void DecryptValue(const char* stored, const unsigned char* key, int keyLength, char* plain,
                  std::size_t plainSize);

// The hexadecimal digits that a plain text of length bytes is stored in: a
// text that does not fill its last block is followed by a zero byte and
// zero padding; one that fills it exactly gets no extra block.
constexpr std::size_t StoredDigitsFor(std::size_t length) {
  return (length + kBlockBytes - 1) / kBlockBytes * kHexDigitsPerBlock;
}

// The inverse, for writing values: encrypts the plain text into hexadecimal
// text in hex (hexSize bytes, always terminated). Returns false, and leaves
// hex empty, when hex is too small.
bool EncryptValue(const char* plain, const unsigned char* key, int keyLength, char* hex,
                  std::size_t hexSize);

}  // namespace valkoris

#endif
