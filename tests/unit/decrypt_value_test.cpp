#include "cipher/stored_value.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace valkoris {
namespace {

const unsigned char kKey16[] = "TESTKEYTESTKEY12";

std::string FromHex(const std::string& hex) {
  std::string out;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
    out.push_back(static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
  }
  return out;
}

std::string Decrypt(const char* stored, const unsigned char* key, int keyLength) {
  char plain[200];
  DecryptValue(stored, key, keyLength, plain, sizeof plain);
  return plain;
}

// Made with OpenSSL's Blowfish by tools/gen_value_vectors.sh, key
// "TESTKEYTESTKEY12": plain bytes zero-padded to whole blocks, stored in the
// file's byte order.
struct ValueVector {
  const char* plainHex;
  const char* stored;
};
const ValueVector kValueVectors[] = {
    {"41", "9E509402699F4DBB"},
    {"41424344454647", "D28018E886062B52"},
    {"4142434445464748", "A80B13E673F10A45"},
    {"414243444546474849", "A80B13E673F10A45DA280414747C8042"},
    {"41424344454647484950515253545556", "A80B13E673F10A45F570089575C6D863"},
    {"7365637265742070617373776f7264", "39C53BD35366E3CADE104E1B86BFEDD2"},
};

TEST(DecryptValue, IndependentVectors) {
  for (const ValueVector& v : kValueVectors) {
    EXPECT_EQ(Decrypt(v.stored, kKey16, 16), FromHex(v.plainHex)) << v.stored;
  }
}

TEST(DecryptValue, ValueEndsAtItsFirstZeroByte) {
  // "AB" 00 "CDEFG": the bytes after the zero are not part of the value.
  EXPECT_EQ(Decrypt("F76DAAD4502C0E36", kKey16, 16), "AB");
  // A zero byte in the second block ends the value there too.
  EXPECT_EQ(Decrypt("A80B13E673F10A45F1804287342EDAD8", kKey16, 16), "ABCDEFGH");
}

TEST(DecryptValue, TextsThatAreNotWholeBlocks) {
  EXPECT_EQ(Decrypt("", kKey16, 16), "");
  // The line feed of an empty value field, and any incomplete trailing block,
  // is not decrypted.
  EXPECT_EQ(Decrypt("\n", kKey16, 16), "");
  EXPECT_EQ(Decrypt("9E509402699F4DB", kKey16, 16), "");
  EXPECT_EQ(Decrypt("D28018E886062B52ABC", kKey16, 16), "ABCDEFG");
}

TEST(DecryptValue, LowerCaseDigitsGiveAnotherValueWithoutError) {
  const std::string lower = Decrypt("d28018e886062b52", kKey16, 16);
  EXPECT_NE(lower, "ABCDEFG");
}

TEST(DecryptValue, HexToBinDigitRules) {
  struct Case {
    const char* text;
    unsigned char byte;
  } cases[] = {{"00", 0x00},
               {"9F", 0x9F},
               {"AF", 0xAF},
               {"FF", 0xFF},
               // Lower-case a is code 97, minus 48 gives 49: 16 * 49 + 49 = 833 = 0x341.
               {"aa", 0x41},
               // G is no digit: code 71 minus 48 gives 23, 16 * 23 = 368 = 112 modulo 256.
               {"G0", 112}};
  for (const Case& c : cases) {
    unsigned char out = 0xEE;
    HexToBin(c.text, 2, &out);
    EXPECT_EQ(out, c.byte) << c.text;
  }
}

TEST(DecryptValue, ContextIsZeroAfterwardsAndNothingCarriesOver) {
  const std::string first = Decrypt("A80B13E673F10A45", kKey16, 16);
  const unsigned char* bytes = reinterpret_cast<const unsigned char*>(&ValueContext);
  for (std::size_t i = 0; i < sizeof ValueContext; ++i) {
    ASSERT_EQ(bytes[i], 0) << "context byte " << i;
  }
  const unsigned char otherKey[] = "OTHERKY";
  Decrypt("0123456789ABCDEF", otherKey, 7);
  EXPECT_EQ(Decrypt("A80B13E673F10A45", kKey16, 16), first);
}

TEST(DecryptValue, RoundTripsEveryLengthWithASevenLetterKey) {
  const unsigned char key[] = "MERIKEY";
  std::string plain;
  for (int length = 1; length <= 96; ++length) {
    plain.push_back(static_cast<char>(' ' + length % 90));
    char stored[200];
    ASSERT_TRUE(EncryptValue(plain.c_str(), key, 7, stored, sizeof stored));
    EXPECT_EQ(std::strlen(stored), 16 * ((plain.size() + 7) / 8));
    EXPECT_EQ(Decrypt(stored, key, 7), plain) << length;
  }
  char small[16];
  EXPECT_FALSE(EncryptValue("123456789", key, 7, small, sizeof small));
}

TEST(DecryptValue, OutputIsCutToItsField) {
  char plain[5];
  DecryptValue("A80B13E673F10A45", kKey16, 16, plain, sizeof plain);
  EXPECT_STREQ(plain, "ABCD");
}

}  // namespace
}  // namespace valkoris
