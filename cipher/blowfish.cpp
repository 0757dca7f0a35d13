#include "cipher/blowfish.h"

#include <cstring>

#include "common/secure_wipe.h"

namespace valkoris {

namespace {

std::uint32_t RoundFunction(const BlowfishContext& context, std::uint32_t x) {
  const std::uint32_t a = context.s[0][(x >> 24) & 0xFF];
  const std::uint32_t b = context.s[1][(x >> 16) & 0xFF];
  const std::uint32_t c = context.s[2][(x >> 8) & 0xFF];
  const std::uint32_t d = context.s[3][x & 0xFF];
  return ((a + b) ^ c) + d;
}

}  // namespace

void BlowfishEncrypt(const BlowfishContext& context, std::uint32_t& left, std::uint32_t& right) {
  std::uint32_t l = left;
  std::uint32_t r = right;
  for (int i = 0; i < kBlowfishRounds; i += 2) {
    l ^= context.p[i];
    r ^= RoundFunction(context, l);
    r ^= context.p[i + 1];
    l ^= RoundFunction(context, r);
  }
  left = r ^ context.p[kBlowfishRounds + 1];
  right = l ^ context.p[kBlowfishRounds];
}

void BlowfishDecrypt(const BlowfishContext& context, std::uint32_t& left, std::uint32_t& right) {
  std::uint32_t l = left;
  std::uint32_t r = right;
  for (int i = kBlowfishRounds + 1; i > 1; i -= 2) {
    l ^= context.p[i];
    r ^= RoundFunction(context, l);
    r ^= context.p[i - 1];
    l ^= RoundFunction(context, r);
  }
  left = r ^ context.p[0];
  right = l ^ context.p[1];
}

void BlowfishInit(BlowfishContext& context, const unsigned char* key, int keyLength) {
  std::memcpy(context.s, kBlowfishInitS, sizeof context.s);

  int position = 0;
  for (int i = 0; i < kBlowfishPWords; ++i) {
    std::uint32_t word = 0;
    for (int k = 0; k < 4; ++k) {
      const unsigned char byte = keyLength > 0 ? key[position] : 0;
      word = (word << 8) | byte;
      if (keyLength > 0 && ++position >= keyLength) {
        position = 0;
      }
    }
    context.p[i] = kBlowfishInitP[i] ^ word;
  }

  std::uint32_t left = 0;
  std::uint32_t right = 0;
  for (int i = 0; i < kBlowfishPWords; i += 2) {
    BlowfishEncrypt(context, left, right);
    context.p[i] = left;
    context.p[i + 1] = right;
  }
  for (int box = 0; box < kBlowfishSBoxes; ++box) {
    for (int i = 0; i < kBlowfishSWords; i += 2) {
      BlowfishEncrypt(context, left, right);
      context.s[box][i] = left;
      context.s[box][i + 1] = right;
    }
  }
  SecureWipe(&left, sizeof left);
  SecureWipe(&right, sizeof right);
}

void BlowfishWipe(BlowfishContext& context) { SecureWipe(&context, sizeof context); }

}  // namespace valkoris
