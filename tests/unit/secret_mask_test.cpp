#include "common/secret_mask.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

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
      // A short text ends where the driver ended it: its end is not cut.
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

// A text of kCutTextChars or more characters may end inside the secret:
// the longest end that starts the secret is masked, beside the whole
// occurrences; one character shorter, the text is taken as whole.
TEST(SecretMask, MasksTheSecretsStartWhereALongTextEnds) {
  const std::string fill(kCutTextChars - 8, 'x');
  const struct {
    std::string text;
    const char* secret;
    std::string masked;
    int found;
  } cases[] = {
      {fill + "Sup3rSec", "Sup3rSecretP", fill + "********", 1},
      {fill + "xxxxxxxS", "Sup3rSecretP", fill + "xxxxxxx*", 1},
      {fill + "xSup3rSecretP", "Sup3rSecretP", fill + "x************", 1},
      {fill.substr(1) + "Sup3rSec", "Sup3rSecretP", fill.substr(1) + "Sup3rSec", 0},
      // Both rules at once, and a start that overlaps an occurrence.
      {fill + "ab:abcab", "abcab", fill + "ab:*****", 2},
      {fill + "xxabcabc", "abcab", fill + "xx******", 2},
      {fill + "Sup3" + "Sup3rSec", "Sup3rSecretP", fill + "Sup3********", 1},
      {fill + "xxxxxxxx", "Sup3rSecretP", fill + "xxxxxxxx", 0},
      {fill + "xxxxxSup", "Sup", fill + "xxxxxSup", 0},
  };
  for (const auto& c : cases) {
    char text[1000];
    std::strcpy(text, c.text.c_str());
    EXPECT_EQ(MaskSecret(text, sizeof text, c.secret), c.found) << c.text;
    EXPECT_EQ(text, c.masked) << c.text;
  }
}

// Only the text within its room is read, terminated or not; a room full to
// its last byte is a cut text when it is long enough.
TEST(SecretMask, StaysWithinTheRoom) {
  char text[8] = {'x', 's', 'e', 'c', 'r', 'e', 't', 's'};
  EXPECT_EQ(MaskSecret(text, sizeof text, "secret"), 1);
  EXPECT_EQ(std::memcmp(text, "x******s", sizeof text), 0);
  char cut[6] = {'x', 's', 'e', 'c', 'r', 'e'};
  EXPECT_EQ(MaskSecret(cut, sizeof cut, "secret"), 0);
  EXPECT_EQ(std::memcmp(cut, "xsecre", sizeof cut), 0);
  char full[kCutTextChars];
  std::memset(full, 'x', sizeof full);
  std::memcpy(full + sizeof full - 3, "sec", 3);
  EXPECT_EQ(MaskSecret(full, sizeof full, "secret"), 1);
  EXPECT_EQ(std::memcmp(full + sizeof full - 4, "x***", 4), 0);
}

// What a program withholds when the secret is too short to be masked: the
// same places that masking finds, for any length of secret.
TEST(SecretMask, HoldsSecretWhereMaskingWouldFindIt) {
  const std::string fill(kCutTextChars - 3, 'x');
  const struct {
    std::string text;
    const char* secret;
    bool held;
  } cases[] = {
      {"Access denied", "e", true},
      {"user abc refused", "abc", true},
      {"user ab refused", "abc", false},
      {fill + "xab", "abc", true},
      {fill.substr(1) + "xab", "abc", false},
      {"user geheim-42", "geheim-42", true},
      {"anything", "", false},
      {"", "a", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(HoldsSecret(c.text.c_str(), c.text.size() + 1, c.secret), c.held) << c.text;
  }
}

}  // namespace
}  // namespace valkoris
