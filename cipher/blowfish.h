#ifndef VALKORIS_CIPHER_BLOWFISH_H
#define VALKORIS_CIPHER_BLOWFISH_H

#include <cstdint>

namespace valkoris {

// The Blowfish block cipher: 16 rounds over a 64-bit block held as two
// 32-bit halves, keyed by 1 to 72 bytes.

constexpr int kBlowfishRounds = 16;
constexpr int kBlowfishPWords = kBlowfishRounds + 2;
constexpr int kBlowfishSBoxes = 4;
constexpr int kBlowfishSWords = 256;
constexpr int kBlowfishMaxKeyBytes = 4 * kBlowfishPWords;

struct BlowfishContext {
  std::uint32_t p[kBlowfishPWords];
  std::uint32_t s[kBlowfishSBoxes][kBlowfishSWords];
};

// The initial P-array and S-boxes (cipher/blowfish_init.cpp).
extern const std::uint32_t kBlowfishInitP[kBlowfishPWords];
extern const std::uint32_t kBlowfishInitS[kBlowfishSBoxes][kBlowfishSWords];

// Key schedule. The key bytes are taken cyclically, the first of each four
// the most significant; a key length of 0 or less contributes zero bytes.
void BlowfishInit(BlowfishContext& context, const unsigned char* key, int keyLength);

void BlowfishEncrypt(const BlowfishContext& context, std::uint32_t& left, std::uint32_t& right);
void BlowfishDecrypt(const BlowfishContext& context, std::uint32_t& left, std::uint32_t& right);

// Overwrites all 1042 words of the context with zeros.
void BlowfishWipe(BlowfishContext& context);

}  // namespace valkoris

#endif
