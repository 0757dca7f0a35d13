#include "common/secret_mask.h"

#include <gtest/gtest.h>

#include <cstring>

namespace valkoris {
namespace {

// Every byte of every occurrence becomes '*', overlapping ones included;
// a secret of fewer than 4 characters is left alone.
TEST(SecretMask, MasksEveryOccurrence) {
  const struct {
    const char* text;
    const char* secret;
    const char* masked;
    int found;
  } cases[] = {
      {"password authentication failed for user \"geheim-42\"", "geheim-42",
       "password authentication failed for user \"*********\"", 1},
      {"geheim-42geheim-42 and geheim-42", "geheim-42", "****************** and *********", 3},
      {"aaaaa", "aaaa", "*****", 2},
      {"abcab abcab", "abcab", "***** *****", 2},
      {"pass", "pass", "****", 1},
      {"user abc refused", "abc", "user abc refused", 0},
      {"user geheim-4", "geheim-42", "user geheim-4", 0},
      {"", "geheim-42", "", 0},
      {"no secret here", "", "no secret here", 0},
  };
  for (const auto& c : cases) {
    char text[64];
    std::strcpy(text, c.text);
    EXPECT_EQ(MaskSecret(text, sizeof text, c.secret), c.found) << c.text;
    EXPECT_STREQ(text, c.masked) << c.text;
  }
}

// Only the text within its room is read, terminated or not.
TEST(SecretMask, StaysWithinTheRoom) {
  char text[8] = {'x', 's', 'e', 'c', 'r', 'e', 't', 's'};
  EXPECT_EQ(MaskSecret(text, sizeof text, "secret"), 1);
  EXPECT_EQ(std::memcmp(text, "x******s", sizeof text), 0);
  char cut[6] = {'x', 's', 'e', 'c', 'r', 'e'};
  EXPECT_EQ(MaskSecret(cut, sizeof cut, "secret"), 0);
  EXPECT_EQ(std::memcmp(cut, "xsecre", sizeof cut), 0);
}

}  // namespace
}  // namespace valkoris
