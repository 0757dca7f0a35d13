#include "config/ini_lookup.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <unistd.h>

#include "cipher/stored_value.h"
#include "config/ini_lookup_detail.h"
#include "config/regular_file.h"
#include "config/value_key.h"

// The ways of marking a block of bytes that the build's line reader uses
// (the wider one where the processor has it), and the one for any
// processor.
#include VALKORIS_LINE_BLOCK_HEADER
#include "config/line_block_words.h"

namespace valkoris {
namespace {

const char kKey[] = "TESTKEY";

// Stored text of a plain value under the test key.
std::string Enc(const char* plain) {
  char hex[kFieldBytes];
  EXPECT_TRUE(
      EncryptValue(plain, reinterpret_cast<const unsigned char*>(kKey), 7, hex, sizeof hex));
  return hex;
}

class IniLookup : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/valkoris-ini-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
    path_ = dir_ + "/MERIDOLAN.INI";
    std::memcpy(key_.bytes, kKey, 7);
    key_.length = 7;
  }
  void TearDown() override {
    std::remove(path_.c_str());
    rmdir(dir_.c_str());
    WipeValueKey(key_);
  }
  void Write(const std::string& content) {
    std::FILE* file = std::fopen(path_.c_str(), "wb");
    ASSERT_NE(file, nullptr);
    std::fwrite(content.data(), 1, content.size(), file);
    std::fclose(file);
  }
  std::string Lookup(const char* key) {
    const LookupRequest request = {"", key, 0};
    LookupValue(request, key_, path_.c_str(), record_, &place_);
    return record_.value;
  }

  ValueKeySetting key_;
  ConfigRecord record_;
  LookupPlace place_;
  std::string dir_;
  std::string path_;
};

// A record as the product writes it: a named section, client number 12.
std::string Record(const char* key, const std::string& stored) {
  return "12;MERIDOLAN;\n12;" + std::string(key) + ";" + stored + "\n";
}

// count plain records of key, none of them wanted.
std::string PlainRecords(const char* key, int count) {
  std::string records;
  for (int i = 0; i < count; ++i) records += Record(key, "00");
  return records;
}

// The same text with CR LF line ends.
std::string WithCrLf(const std::string& text) {
  std::string crlf;
  for (char c : text) {
    if (c == '\n') crlf += '\r';
    crlf += c;
  }
  return crlf;
}

TEST_F(IniLookup, FindsEachKeyByExactName) {
  const std::string file = Record("DATABASE", Enc("dsn")) + Record("pass", Enc("lower")) +
                           Record("PASS ", Enc("blank")) + Record("LOGIN", Enc("user")) +
                           Record("PASS", Enc("secret")) + Record("PASS", Enc("second"));
  Write(file);
  EXPECT_EQ(Lookup("DATABASE"), "dsn");
  EXPECT_EQ(Lookup("LOGIN"), "user");
  EXPECT_EQ(Lookup("PASS"), "secret");
  EXPECT_EQ(Lookup("PASS"), "secret");  // each lookup reads the file anew
  EXPECT_EQ(Lookup("SCHEMA"), "");
  EXPECT_EQ(record_.key[0], '\0');  // nothing accepted: the record is reset

  // CR LF line ends give the same fields.
  Write(WithCrLf(file));
  EXPECT_EQ(Lookup("DATABASE"), "dsn");
  EXPECT_EQ(Lookup("PASS"), "secret");
  EXPECT_STREQ(record_.section, "MERIDOLAN");
  EXPECT_EQ(record_.mandant, 12);
}

// Records placed before the PASS record; each decides what a PASS lookup of
// the check (empty section, client number 0) returns.
struct ShapeCase {
  const char* name;
  std::string before;
  std::string expected;
};

TEST_F(IniLookup, RecordShapesDecideWhatIsAccepted) {
  const std::string z = Enc("taken");
  const ShapeCase cases[] = {
      {"client number 0", "x;S;\n0;OTHER;" + z + "\n", "taken"},
      {"minus zero after a blank", "x;S;\n -0;OTHER;" + z + "\n", "taken"},
      {"client number text is a word", "x;S;\nabc;OTHER;" + z + "\n", "taken"},
      {"2^32 wraps to 0", "x;S;\n4294967296;OTHER;" + z + "\n", "taken"},
      {"entry line begins with ;", "x;S;\n;OTHER;" + z + "\n", "taken"},
      {"header without ;", "header\n12;OTHER;" + z + "\n", "taken"},
      {"header with one ;", "x;S\n12;OTHER;" + z + "\n", "taken"},
      {"blank header", "\n12;OTHER;" + z + "\n", "taken"},
      {"empty section field", "x;;\n12;OTHER;" + z + "\n", "wanted"},
      // The key field of ";;" runs to the line's end, line feed included.
      {"empty key field", "x;S;\n0;;" + z + "\n", "taken"},
      {"other client number", "x;S;\n13;OTHER;" + z + "\n", "wanted"},
      // An entry line without ";" first in the lookup: empty number text, 0.
      {"first entry line without ;", "x;S;\nNOSEMI\n", ""},
      // After a record with client number 12 the number text is still 12.
      {"later entry line without ;", "x;S;\n12;OTHER;" + z + "\nx;S;\nNOSEMI\n", "wanted"},
      // Ctrl-Z ends the file: the PASS record behind it is never read.
      {"Ctrl-Z between records", "x;S;\n12;OTHER;" + z + "\n\x1A", ""},
      // 500 characters: the rest after 399 becomes the next header line,
      // which holds no ";" and pairs with the following line.
      {"long entry line", "x;S;\n12;OTHER;" + std::string(491, 'A') + "\n12;LOGIN;" + z + "\n",
       "taken"},
      // Lines that just fit their room, and lines one character longer: the
      // line feed of those is read as a line of its own.
      // 64 bytes: the header line's line feed is the last byte of a block.
      {"header line filling a block", "x;S" + std::string(59, 'p') + ";\n12;OTHER;" + z + "\n",
       "wanted"},
      {"header line at its room", "x;S" + std::string(194, 'p') + ";\n12;OTHER;" + z + "\n",
       "wanted"},
      {"header line over its room", "x;S" + std::string(195, 'p') + ";\n12;OTHER;" + z + "\n", ""},
      {"entry line at its room", "x;S;\n12;OTHER;" + std::string(389, 'A') + "\n", "wanted"},
      {"entry line over its room", "x;S;\n12;OTHER;" + std::string(390, 'A') + "\n", ""},
      // Lines that begin with a client number, as the records a file is
      // mostly made of do, yet are not plain.
      {"header with one ; after a client number", "12;S\n12;OTHER;" + z + "\n", "taken"},
      {"digits alone on the header line", "12\n12;OTHER;" + z + "\n", "taken"},
      {"ten-digit client number", "12;S;\n1234567890;OTHER;" + z + "\n", "wanted"},
      {"blank before the client number", "12;S;\n 12;OTHER;" + z + "\n", "wanted"},
      {"wanted key as the section", "12;PASS;\n12;OTHER;" + z + "\n", "wanted"},
      {"wanted key between later separators", "12;S;\n12;OTHER;;PASS;\n", "wanted"},
      // The header line's text ends before its second ";".
      {"zero byte in the section", std::string("12;S\0;\n12;OTHER;", 16) + z + "\n", "taken"},
      {"Ctrl-Z inside a value", "12;S;\n12;OTHER;" + z + "\x1A\n", ""},
  };
  for (const ShapeCase& c : cases) {
    Write(c.before + Record("PASS", Enc("wanted")));
    EXPECT_EQ(Lookup("PASS"), c.expected) << c.name;
    const ConfigRecord withLineFeeds = record_;
    // With CR LF line ends the same record, every field as with LF: a
    // carriage return takes no room, and a field that runs to the line's
    // end holds no carriage return.
    Write(WithCrLf(c.before + Record("PASS", Enc("wanted"))));
    EXPECT_EQ(Lookup("PASS"), c.expected) << c.name << " (CR LF)";
    EXPECT_STREQ(record_.section, withLineFeeds.section) << c.name << " (CR LF)";
    EXPECT_STREQ(record_.key, withLineFeeds.key) << c.name << " (CR LF)";
    EXPECT_EQ(record_.mandant, withLineFeeds.mandant) << c.name << " (CR LF)";
    // Behind a run of plain refused records, the shape at each of a
    // block's 64 places, and plain records behind it: the run's pass must
    // stop at it. The run leaves client number 12 as the last one read,
    // which only the entry line without ";" takes over.
    // A header line's text before its first ";" counts for nothing: the
    // shape is tried again with one that begins like a client number, as
    // the plain records' lines do.
    const std::string expected = c.before.rfind("x;S;\nNOSEMI\n", 0) == 0 ? "wanted" : c.expected;
    std::vector<std::string> forms = {c.before};
    if (c.before.rfind("x;", 0) == 0) {
      forms.push_back("1" + c.before.substr(1));
    }
    const std::string run = PlainRecords("FILLER", 8);
    // Plain records between the shape and the wanted one, so that the
    // shape's last block holds no wanted key that would end the pass there.
    const std::string between = PlainRecords("BETWEEN", 4);
    const std::string after = PlainRecords("AFTER", 8);
    for (const std::string& form : forms) {
      for (std::size_t shift = 0; shift < 64; ++shift) {
        const std::string file = run + Record(("F" + std::string(shift, 'f')).c_str(), "00") +
                                 form + between + Record("PASS", Enc("wanted")) + after;
        Write(file);
        EXPECT_EQ(Lookup("PASS"), expected)
            << c.name << " behind plain records, shift " << shift << ": " << form;
        Write(WithCrLf(file));
        EXPECT_EQ(Lookup("PASS"), expected)
            << c.name << " behind plain records (CR LF), shift " << shift << ": " << form;
      }
    }
  }
}

TEST_F(IniLookup, ValueEndings) {
  const std::string p = Enc("secret");
  const struct {
    const char* name;
    std::string file;
    std::string expected;
  } cases[] = {
      {"empty value field is the line feed alone", "x;S;\n12;PASS;\n", ""},
      {"one ; only: empty key, not accepted", "x;S;\n12;PASS" + p + "\n", ""},
      {"no final line feed", "x;S;\n12;PASS;" + p, "secret"},
      {"zero byte ends the text", "x;S;\n12;PASS;" + p + std::string(1, '\0') + "junk\n", "secret"},
      {"further ; belong to the value", "x;S;\n12;PASS;" + p + ";X\n", "secret"},
      {"lone CR is part of the value", "x;S;\n12;PASS;" + p + "\r\r\n", "secret"},
      // 15 digits and a CR would make a whole block; the CR of CR LF is dropped.
      {"CR of CR LF is no part of the value", "x;S;\r\n12;PASS;" + p.substr(0, 15) + "\r\n", ""},
      {"odd number of lines", "x;S;\n12;OTHER;" + p + "\n12;MERIDOLAN;\n", ""},
      {"empty file", "", ""},
  };
  for (const auto& c : cases) {
    Write(c.file);
    EXPECT_EQ(Lookup("PASS"), c.expected) << c.name;
  }
  // With one ";" the key is empty and the value is what follows it.
  Write("x;S;\n12;" + p + "\n");
  EXPECT_EQ(Lookup(""), "secret");
}

TEST_F(IniLookup, OverlongFieldsAreCutAndNothingBreaks) {
  std::string hostile = "x;S;\n12;;" + std::string(390, ';') + "\n";  // empty key: rest of line
  hostile += "x;S;\n0" + std::string(398, '7') + ";K;V\n";            // number text too long
  hostile += std::string(5000, '\x01') + "\n" + std::string(3, '\0') + "\r\r\r\n";
  Write(hostile + Record("PASS", Enc("wanted")));
  Lookup("NONE");
  EXPECT_LT(std::strlen(record_.key), kFieldBytes);
  EXPECT_LT(std::strlen(record_.value), kFieldBytes);
}

TEST_F(IniLookup, ManyRecordsAndMissingFile) {
  Write(PlainRecords("FILLER", 5000) + Record("PASS", Enc("last")));
  EXPECT_EQ(Lookup("PASS"), "last");
  EXPECT_STREQ(ReadIniValue("", "PASS", 0, "/nonexistent/MERIDOLAN.INI"), "");
  EXPECT_EQ(place_.opened, FileOpenResult::kOpened);
  Lookup("PASS");
  EXPECT_EQ(place_.entryLine, 10002);
}

// Where the accepted record was and why it was taken.
TEST_F(IniLookup, PlaceOfTheAcceptedRecord) {
  Write(Record("LOGIN", Enc("user")) + "x;S;\n0;OTHER;" + Enc("any") + "\nno section\n12;K;00\n");
  EXPECT_EQ(Lookup("LOGIN"), "user");
  EXPECT_TRUE(place_.accepted && place_.byKey && !place_.byClient && !place_.bySection);
  EXPECT_EQ(place_.headerLine, 1);
  EXPECT_EQ(place_.entryLine, 2);
  EXPECT_EQ(Lookup("PASS"), "any");
  EXPECT_TRUE(place_.byClient && !place_.byKey);
  EXPECT_EQ(place_.headerLine, 3);
  const LookupRequest bySection = {"", "NONE", 5};
  Write("no section\n12;K;00\n");
  LookupValue(bySection, key_, path_.c_str(), record_, &place_);
  EXPECT_TRUE(place_.accepted && place_.bySection && !place_.byClient);
  EXPECT_EQ(place_.storedLength, 2u);
}

// Records that are not accepted, exactly length bytes in all. Their header
// lines fill the header room to the last character before the line end, so
// a line end that is counted wrongly splits them and shifts the pairing of
// every line after (the shifted records are then accepted).
std::string Filler(std::size_t length, const std::string& end, const std::string& client) {
  constexpr std::size_t kLongestPad = kHeaderLineRoom - 1 - 4;  // "x;S" pad ";"
  const std::size_t bare = 4 + 7 + 2 * end.size();              // pad 0
  std::string out;
  while (out.size() < length) {
    const std::size_t left = length - out.size();
    // The last record takes what is left; the one before it leaves at
    // least a bare record's bytes for it.
    const std::size_t pad =
        left - bare <= kLongestPad ? left - bare : std::min(kLongestPad, left - 2 * bare);
    out += client + ";S" + std::string(pad, 'p') + ";" + end + "13;F;00" + end;
  }
  return out;
}

// The header lines begin with a letter, or like a client number, as those
// of the records that the lookup passes by whole blocks do.
TEST_F(IniLookup, RecordsAcrossTheReadBuffersEdge) {
  const std::string p = Enc("secret");
  for (const char* client : {"x", "1"}) {
    for (const char* end : {"\r\n", "\n"}) {
      for (std::size_t k = 1; k <= 48; ++k) {
        const std::string prefix = Filler(kTextBufferBytes - k, end, client);
        ASSERT_EQ(prefix.size(), kTextBufferBytes - k);
        Write(prefix + "12;MERIDOLAN;" + end + "12;PASS;" + p + end + Record("LOGIN", Enc("user")));
        EXPECT_EQ(Lookup("PASS"), "secret")
            << "record starts " << k << " bytes before the edge, " << client;
        EXPECT_EQ(Lookup("LOGIN"), "user") << k << ", " << client;
      }
    }
  }
}

// Every byte value at every place of a block, among ordinary text and
// beside the other marked bytes: each way marks exactly the line feeds, the
// ";" and the other bytes below 0x20.
TEST(LineBlock, MarksExactlyTheStopBytes) {
  // 64 bytes and the one after them, which the record marks look at too;
  // each byte value comes at each of the 65 places once.
  unsigned char block[65];
  unsigned seed = 1;
  for (int round = 0; round < 256 * 65; ++round) {
    for (unsigned char& b : block) {
      seed = seed * 1103515245u + 12345u;
      const unsigned pick = (seed >> 16) % 8;
      b = pick == 0   ? '\n'
          : pick == 1 ? ';'
          : pick == 2 ? static_cast<unsigned char>(seed >> 8)
          : pick == 3 ? static_cast<unsigned char>('0' + (seed >> 8) % 10)
                      : static_cast<unsigned char>('a' + pick);
    }
    block[round % 65] = static_cast<unsigned char>(round / 65);
    std::uint64_t lineFeeds = 0;
    std::uint64_t separators = 0;
    std::uint64_t controls = 0;
    std::uint64_t stops = 0;
    // The record marks for the wanted texts' first characters "P" and "a".
    std::uint64_t unusualP = 0;
    std::uint64_t unusualPa = 0;
    for (unsigned i = 0; i < 64; ++i) {
      const std::uint64_t bit = std::uint64_t{1} << i;
      const unsigned char next = block[i + 1];
      const bool lineFeedBeforeOther = block[i] == '\n' && (next < '1' || next > '9');
      lineFeeds |= block[i] == '\n' ? bit : 0;
      separators |= block[i] == ';' ? bit : 0;
      controls |= block[i] < 0x20 && block[i] != '\n' ? bit : 0;
      stops |= block[i] == 0 || block[i] == 0x1A ? bit : 0;
      unusualP |= lineFeedBeforeOther || next == 'P' ? bit : 0;
      unusualPa |= lineFeedBeforeOther || next == 'P' || next == 'a' ? bit : 0;
    }
    struct Way {
      const char* way;
      LineBlock marks;
      RecordBlock records;
      std::uint64_t unusual;
    };
    std::vector<Way> ways = {
        {"built", MarkLineBlock(block), MarkRecordBlock<true>(block, 'P', 'a'), unusualPa},
        {"built, one text", MarkLineBlock(block), MarkRecordBlock<false>(block, 'P', 'a'),
         unusualP},
        {"words", MarkLineBlockInWords(block), MarkRecordBlockInWords<true>(block, 'P', 'a'),
         unusualPa},
        {"words, one text", MarkLineBlockInWords(block),
         MarkRecordBlockInWords<false>(block, 'P', 'a'), unusualP},
    };
    if (WideLineBlocks()) {
      ways.push_back(
          {"wide", MarkLineBlockWide(block), MarkRecordBlockWide(block, 'P', 'a'), unusualPa});
    }
    for (const Way& w : ways) {
      ASSERT_EQ(w.marks.lineFeeds, lineFeeds) << w.way << ", round " << round;
      ASSERT_EQ(w.marks.separators, separators) << w.way << ", round " << round;
      ASSERT_EQ(w.marks.controls, controls) << w.way << ", round " << round;
      ASSERT_EQ(w.records.lineFeeds, lineFeeds) << w.way << ", round " << round;
      ASSERT_EQ(w.records.separators, separators) << w.way << ", round " << round;
      ASSERT_EQ(w.records.stops, stops) << w.way << ", round " << round;
      ASSERT_EQ(w.records.unusual, w.unusual) << w.way << ", round " << round;
    }
  }
}

TEST(IniFields, FindNthChar) {
  const struct {
    const char* text;
    char c;
    int n;
    int expected;
  } cases[] = {{"a;b;c", ';', 1, 1}, {"a;b;c", ';', 2, 3}, {"a;b", ';', 2, 1},
               {"abc", ';', 1, -1},  {"", ';', 1, -1},     {";;", ';', 2, 1}};
  for (const auto& c : cases) {
    EXPECT_EQ(FindNthChar(c.text, c.c, c.n), c.expected) << c.text << " " << c.n;
  }
}

TEST(IniFields, CopySubstring) {
  char out[6];
  std::snprintf(out, sizeof out, "%s", "keep");
  CopySubstring("abcdef", 1, -1, out, sizeof out);
  EXPECT_STREQ(out, "keep");
  CopySubstring("abcdef", 1, 2, out, sizeof out);
  EXPECT_STREQ(out, "bc");
  CopySubstring("abc;\n", 2, 0, out, sizeof out);
  EXPECT_STREQ(out, "c;\n");
  CopySubstring("0123456789", 0, 0, out, sizeof out);
  EXPECT_STREQ(out, "01234");
  CopySubstring("abc", 1, 50, out, sizeof out);  // never past the end of the text
  EXPECT_STREQ(out, "bc");
}

TEST(IniFields, ParseClientNumber) {
  const struct {
    const char* text;
    std::int32_t expected;
  } cases[] = {{"12", 12},
               {" \t\n\v\f\r7", 7},
               {"+5x", 5},
               {"-12", -12},
               {"", 0},
               {"abc", 0},
               {"- 3", 0},
               {"4294967296", 0},
               {"4294967297", 1},
               {"2147483648", INT32_MIN},
               {"-2147483648", INT32_MIN},
               {"99999999999", 1215752191}};
  for (const auto& c : cases) {
    EXPECT_EQ(ParseClientNumber(c.text), c.expected) << c.text;
  }
}

}  // namespace
}  // namespace valkoris
