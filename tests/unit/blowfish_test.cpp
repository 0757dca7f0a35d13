/*
 * Checks a block cipher in both directions and, separately, its key schedule. Hex texts become
 * bytes, the bytes become two big-endian 32-bit halves, and the cipher changes those halves in
 * place, so each decryption starts from what the encryption before it produced. The key schedule
 * needs no ciphertext: two contexts are filled from different keys and compared byte for byte.
 */
#include "cipher/blowfish.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>

namespace valkoris {
namespace {

// Bytes are widened before the large shifts: as a plain int, a byte of 0x80 or more shifted by 24
// would run into the sign bit.
std::uint32_t BigEndian(const unsigned char* bytes) {
  return static_cast<std::uint32_t>(bytes[0]) << 24 | static_cast<std::uint32_t>(bytes[1]) << 16 |
         static_cast<std::uint32_t>(bytes[2]) << 8 | bytes[3];
}

// Advances two digits at a time and looks for the terminator only there, so the text needs an even
// number of digits; "4EF9" gives 0x4E, 0xF9.
void FromHex(const char* hex, unsigned char* out) {
  for (std::size_t i = 0; hex[2 * i] != '\0'; ++i) {
    unsigned int byte = 0;
    std::sscanf(hex + 2 * i, "%2x", &byte);
    out[i] = static_cast<unsigned char>(byte);
  }
}

struct Vector {
  const char* key;
  const char* plain;
  const char* cipher;
};

// Published vectors for 8-byte keys, halves read big-endian.
const Vector kPublished[] = {
    {"0000000000000000", "0000000000000000", "4EF997456198DD78"},
    {"FFFFFFFFFFFFFFFF", "FFFFFFFFFFFFFFFF", "51866FD5B85ECB8A"},
    {"3000000000000000", "1000000000000001", "7D856F9A613063F2"},
    {"1111111111111111", "1111111111111111", "2466DD878B963C9D"},
    {"0123456789ABCDEF", "1111111111111111", "61F9C3802281B096"},
    {"FEDCBA9876543210", "0123456789ABCDEF", "0ACEAB0FC6A0A28D"},
    {"7CA110454A1A6E57", "01A1D6D039776742", "59C68245EB05282B"},
};

TEST(Blowfish, InitialValuesAreTheDigitsOfPi) {
  EXPECT_EQ(kBlowfishInitP[0], 0x243F6A88u);
  EXPECT_EQ(kBlowfishInitP[17], 0x8979FB1Bu);
  EXPECT_EQ(kBlowfishInitS[0][0], 0xD1310BA6u);
  EXPECT_EQ(kBlowfishInitS[3][255], 0x3AC372E6u);
}

TEST(Blowfish, PublishedVectorsEncryptAndDecrypt) {
  BlowfishContext context;
  for (const Vector& v : kPublished) {
    unsigned char key[8], plain[8], cipher[8];
    FromHex(v.key, key);
    FromHex(v.plain, plain);
    FromHex(v.cipher, cipher);
    BlowfishInit(context, key, 8);
    std::uint32_t left = BigEndian(plain), right = BigEndian(plain + 4);
    BlowfishEncrypt(context, left, right);
    EXPECT_EQ(left, BigEndian(cipher)) << v.key;
    EXPECT_EQ(right, BigEndian(cipher + 4)) << v.key;
    BlowfishDecrypt(context, left, right);
    EXPECT_EQ(left, BigEndian(plain)) << v.key;
    EXPECT_EQ(right, BigEndian(plain + 4)) << v.key;
  }
}

TEST(Blowfish, KeyScheduleTakesKeyBytesCyclicallyUpTo72) {
  BlowfishContext a, b;
  // An empty key contributes zero bytes, as a key of zero bytes does.
  const unsigned char zeros[8] = {};
  BlowfishInit(a, nullptr, 0);
  BlowfishInit(b, zeros, 8);
  EXPECT_EQ(std::memcmp(&a, &b, sizeof a), 0);

  // A key repeated to twice its length schedules the same.
  const unsigned char key7[] = "TESTKEY";
  const unsigned char key14[] = "TESTKEYTESTKEY";
  BlowfishInit(a, key7, 7);
  BlowfishInit(b, key14, 14);
  EXPECT_EQ(std::memcmp(&a, &b, sizeof a), 0);

  // Bytes after the 72nd never count.
  unsigned char longKey[80];
  // No two bytes are equal and none is zero.
  for (int i = 0; i < 80; ++i) longKey[i] = static_cast<unsigned char>(i + 1);
  BlowfishInit(a, longKey, 72);
  longKey[75] ^= 0xFF;
  BlowfishInit(b, longKey, 80);
  EXPECT_EQ(std::memcmp(&a, &b, sizeof a), 0);
  // Index 71 is the 72nd byte, the last that counts. Without this step, a schedule that stopped
  // reading too early would pass as well.
  longKey[71] ^= 0xFF;
  BlowfishInit(b, longKey, 80);
  EXPECT_NE(std::memcmp(&a, &b, sizeof a), 0);
}

}  // namespace
}  // namespace valkoris
