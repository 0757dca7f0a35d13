#include "common/text_escape.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

#include "common/text_buffer.h"

namespace valkoris {
namespace {

std::string Escaped(const std::string& bytes, ByteEscape escape) {
  TextBuffer out;
  AppendEscapedBytes(out, bytes.data(), bytes.size(), escape);
  return std::string(out.data(), out.size());
}

TEST(EscapedBytes, ShowsTextAndEscapesTheRest) {
  const struct {
    const char* in;
    const char* ascii;
    const char* utf8;
  } cases[] = {
      {"plain name.ini", "plain name.ini", "plain name.ini"},
      {"a\tb\nc\rd", "a\\tb\\nc\\rd", "a\\tb\\nc\\rd"},
      {"back\\slash \"q\"", "back\\\\slash \"q\"", "back\\\\slash \"q\""},
      {"\x01\x1f\x7f", "\\x01\\x1F\\x7F", "\\x01\\x1F\\x7F"},
      {"caf\xc3\xa9", "caf\\xC3\\xA9", "caf\xc3\xa9"},
      {"\xc2\x85", "\\xC2\\x85", "\\xC2\\x85"},                // C1 control
      {"\xff\xfe", "\\xFF\\xFE", "\\xFF\\xFE"},                // not UTF-8
      {"\xf0\x9f\x98", "\\xF0\\x9F\\x98", "\\xF0\\x9F\\x98"},  // cut off
      {"\xed\xa0\x80", "\\xED\\xA0\\x80", "\\xED\\xA0\\x80"},  // a surrogate
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Escaped(c.in, ByteEscape::kAscii), c.ascii) << c.in;
    EXPECT_EQ(Escaped(c.in, ByteEscape::kUtf8), c.utf8) << c.in;
  }
}

// Every name of up to two bytes, and each of them after a lead byte that
// starts a sequence: no two escape to the same text.
TEST(EscapedBytes, DistinctNamesStayDistinct) {
  for (ByteEscape escape : {ByteEscape::kAscii, ByteEscape::kUtf8}) {
    std::set<std::string> names;
    std::set<std::string> seen;
    for (const char* lead : {"", "\xe2", "\xf0\x9f", "\\"}) {
      for (int a = 0; a < 256; ++a) {
        for (int b = -1; b < 256; ++b) {
          std::string name = lead;
          name += static_cast<char>(a);
          if (b >= 0) {
            name += static_cast<char>(b);
          }
          names.insert(name);
          seen.insert(Escaped(name, escape));
        }
      }
    }
    EXPECT_EQ(seen.size(), names.size());
  }
}

TEST(ShowableText, PrintableUtf8WithoutControls) {
  const struct {
    const char* text;
    bool showable;
  } cases[] = {
      {"", true},          {"MERIDOLAN", true}, {"M\xc3\xbcnchen", true}, {"\xe2\x82\xac", true},
      {"a\tb", false},     {"a\x7f", false},    {"\xc2\x9f", false},      {"\xff", false},
      {"\xe2\x82", false}, {"\xc0\xaf", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(IsShowableText(c.text, std::string(c.text).size()), c.showable) << c.text;
  }
}

TEST(TextBuffer, StopsAtItsLimit) {
  TextBuffer out(10);
  out.Append("12345");
  out.Format("%s", "678");
  EXPECT_FALSE(out.failed());
  out.Append("abcdef");
  EXPECT_TRUE(out.failed());
  EXPECT_TRUE(out.cut());
  EXPECT_STREQ(out.data(), "12345678ab");
  out.Append("more");
  EXPECT_EQ(out.size(), 10u);

  TextBuffer big(8192);
  std::string line(5000, 'x');
  big.Format("%s|%s", line.c_str(), line.c_str());
  EXPECT_TRUE(big.cut());
  EXPECT_LE(big.size(), 8192u);
  big.Clear();
  big.Format("%s", line.c_str());
  EXPECT_FALSE(big.failed());
  EXPECT_EQ(big.size(), 5000u);
}

// A sink that takes a few pieces, then refuses.
struct Pieces {
  std::string text;
  int calls = 0;
  int refuseAt = -1;
};
bool Take(void* context, const char* text, std::size_t length) {
  auto* pieces = static_cast<Pieces*>(context);
  if (pieces->calls++ == pieces->refuseAt) {
    return false;
  }
  pieces->text.append(text, length);
  return true;
}

TEST(TextBuffer, HandsItsTextOnBeyondTheLimit) {
  Pieces pieces;
  TextBuffer out(64);
  out.Append("ab");
  out.SendTo(Take, &pieces, 16);
  std::string expected = "ab";
  for (int i = 0; i < 100; ++i) {
    out.Format("line %d\n", i);
    expected += "line " + std::to_string(i) + "\n";
    EXPECT_LT(out.size(), 16u);
  }
  EXPECT_FALSE(out.cut());
  EXPECT_TRUE(out.Flush());
  EXPECT_EQ(pieces.text, expected);
  EXPECT_EQ(out.size(), 0u);

  // A refused piece leaves the text failed, and nothing later is handed on.
  Pieces refusing;
  refusing.refuseAt = 1;
  TextBuffer cut(64);
  cut.SendTo(Take, &refusing, 4);
  cut.Append("1234");
  cut.Append("5678");
  cut.Append("9abc");
  EXPECT_TRUE(cut.failed());
  EXPECT_FALSE(cut.cut());
  EXPECT_FALSE(cut.Flush());
  EXPECT_EQ(refusing.text, "1234");
  EXPECT_EQ(refusing.calls, 2);
}

}  // namespace
}  // namespace valkoris
