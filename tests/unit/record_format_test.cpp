#include "config/record_format.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <sys/stat.h>
#include <unistd.h>

#include "cipher/stored_value.h"
#include "config/ini_lookup.h"
#include "config/key_file_access.h"
#include "config/regular_file.h"
#include "config/system_error.h"
#include "config/value_key.h"

namespace valkoris {
namespace {

class TempDir : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/valkoris-format-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
  }
  void TearDown() override {
    const std::string command = "rm -rf '" + dir_ + "'";
    ASSERT_EQ(std::system(command.c_str()), 0);
  }
  std::string Path(const char* name) const { return dir_ + "/" + name; }
  void Write(const std::string& path, const std::string& content, mode_t mode = 0600) {
    std::FILE* file = std::fopen(path.c_str(), "wb");
    ASSERT_NE(file, nullptr);
    std::fwrite(content.data(), 1, content.size(), file);
    std::fclose(file);
    ASSERT_EQ(chmod(path.c_str(), mode), 0);
  }
  std::string dir_;
};

using RecordFormat = TempDir;

// Every record the format accepts reads back alone, between two others,
// and leaves the keys of the others to them; every one it refuses would
// not have. The cases sit at the rooms' edges, with the longest client
// numbers.
TEST_F(RecordFormat, AcceptedRecordsReadBackExactly) {
  ValueKeySetting key = {};
  std::memcpy(key.bytes, "TESTKEY", 7);
  key.length = 7;
  const std::string k192(kMaxPlainBytes, 'v');
  const std::string neg = "-2147483648";  // 11 characters, the longest
  const struct {
    const char* name;
    std::string section;
    std::string client;
    std::string key;
    std::string value;
    RecordProblem expected;
  } cases[] = {
      {"plain", "MERIDOLAN", "12", "PASS", "secret", RecordProblem::kNone},
      {"header at its room", std::string(199 - 3 - 11, 's'), neg, "PASS", "v",
       RecordProblem::kNone},
      {"header one over", std::string(199 - 3 - 11 + 1, 's'), neg, "PASS", "v",
       RecordProblem::kHeaderTooLong},
      {"value at its limit", "S", neg, "PASS", k192, RecordProblem::kNone},
      {"value one over", "S", neg, "PASS", k192 + "v", RecordProblem::kValueTooLong},
      // 11 + 1 + key + 1 + 192 + line feed = 399
      {"entry at its room", "S", neg, std::string(399 - 11 - 3 - 192, 'K'), k192,
       RecordProblem::kNone},
      {"entry one over", "S", neg, std::string(399 - 11 - 3 - 192 + 1, 'K'), k192,
       RecordProblem::kEntryTooLong},
      {"key at its field", "S", "1", std::string(199, 'K'), "v", RecordProblem::kNone},
      {"key one over its field", "S", "1", std::string(200, 'K'), "v", RecordProblem::kKeyTooLong},
      {"client number 0", "S", "0", "PASS", "v", RecordProblem::kBadClient},
      {"client number that reads as 0", "S", "4294967296", "PASS", "v", RecordProblem::kBadClient},
      {"client number beyond 32 bits", "S", "2147483648", "PASS", "v", RecordProblem::kBadClient},
      {"client number with a sign", "S", "+12", "PASS", "v", RecordProblem::kBadClient},
      {"client number with a leading zero", "S", "012", "PASS", "v", RecordProblem::kBadClient},
      {"section with ;", "ME;RI", "12", "PASS", "v", RecordProblem::kBadSection},
      {"empty section", "", "12", "PASS", "v", RecordProblem::kBadSection},
      {"key with a carriage return", "S", "12", "PA\rSS", "v", RecordProblem::kBadKey},
      {"key with Ctrl-Z", "S", "12", "PA\x1ASS", "v", RecordProblem::kBadKey},
  };
  const std::string path = Path("MERIDOLAN.INI");
  for (const auto& c : cases) {
    char stored[kFieldBytes] = "";
    const bool encrypted =
        EncryptValue(c.value.c_str(), key.bytes, key.length, stored, sizeof stored);
    char record[kRecordBytes] = "";
    const RecordProblem problem = encrypted
                                      ? FormatRecord(c.section.c_str(), c.client.c_str(),
                                                     c.key.c_str(), stored, record, sizeof record)
                                      : RecordProblem::kValueTooLong;
    EXPECT_EQ(problem, c.expected) << c.name;
    if (problem != RecordProblem::kNone) {
      EXPECT_STREQ(record, "") << c.name;
      continue;
    }
    char before[kRecordBytes];
    char after[kRecordBytes];
    char one[kFieldBytes];
    char two[kFieldBytes];
    ASSERT_TRUE(EncryptValue("one", key.bytes, key.length, one, sizeof one));
    ASSERT_TRUE(EncryptValue("two", key.bytes, key.length, two, sizeof two));
    ASSERT_EQ(FormatRecord("A", "7", "BEFORE", one, before, sizeof before), RecordProblem::kNone);
    ASSERT_EQ(FormatRecord("B", "8", "AFTER", two, after, sizeof after), RecordProblem::kNone);
    for (const std::string& file : {std::string(record), std::string(before) + record + after}) {
      Write(path, file);
      ConfigRecord found;
      LookupPlace place;
      const LookupRequest request = {"", c.key.c_str(), 0};
      LookupValue(request, key, path.c_str(), found, &place);
      EXPECT_TRUE(place.accepted && place.byKey && !place.bySection && !place.byClient) << c.name;
      EXPECT_EQ(std::string(found.value), c.value) << c.name;
      EXPECT_EQ(std::string(found.section), c.section) << c.name;
      const LookupRequest later = {"", "AFTER", 0};
      LookupValue(later, key, path.c_str(), found, &place);
      if (file.size() > std::strlen(record)) {
        EXPECT_STREQ(found.value, "two") << c.name;
      } else {
        EXPECT_FALSE(place.accepted) << c.name;
      }
    }
  }
}

using FileKinds = TempDir;

// Only a regular file, or a link to one, is opened; nothing else blocks.
// A refused open carries the system's error number.
TEST_F(FileKinds, OnlyRegularFilesOpen) {
  Write(Path("regular"), "x;S;\n");
  ASSERT_EQ(symlink(Path("regular").c_str(), Path("link").c_str()), 0);
  ASSERT_EQ(mkfifo(Path("fifo").c_str(), 0600), 0);
  ASSERT_EQ(mkdir(Path("folder").c_str(), 0700), 0);
  const struct {
    std::string path;
    FileOpenResult expected;
    int systemError;
  } cases[] = {
      {Path("regular"), FileOpenResult::kOpened, 0},
      {Path("link"), FileOpenResult::kOpened, 0},
      {Path("fifo"), FileOpenResult::kNotRegular, 0},
      {Path("folder"), FileOpenResult::kNotRegular, 0},
      {"/dev/null", FileOpenResult::kNotRegular, 0},
      {Path("missing"), FileOpenResult::kMissing, ENOENT},
      {Path("regular/below"), FileOpenResult::kMissing, ENOTDIR},
  };
  for (const auto& c : cases) {
    int fd = -1;
    int systemError = -1;
    EXPECT_EQ(OpenRegularFile(c.path.c_str(), &fd, nullptr, &systemError), c.expected) << c.path;
    EXPECT_EQ(systemError, c.systemError) << c.path;
    EXPECT_EQ(fd >= 0, c.expected == FileOpenResult::kOpened) << c.path;
    if (fd >= 0) close(fd);
  }
  EXPECT_STREQ(SystemErrorText(ENOENT), std::strerror(ENOENT));
}

// A key file is refused where others may read or write it, or its group
// write it; a key for the installation's group (0640) is fine. Every
// refused bit is reported; the first names the result.
TEST_F(FileKinds, KeyFileModes) {
  const struct {
    mode_t mode;
    ValueKeyResult expected;
    unsigned refused;
  } cases[] = {
      {0600, ValueKeyResult::kLoaded, 0},
      {0400, ValueKeyResult::kLoaded, 0},
      {0640, ValueKeyResult::kLoaded, 0},
      {0660, ValueKeyResult::kWritableByGroup, kGroupMayWrite},
      {0644, ValueKeyResult::kReadableByOthers, kOthersMayRead},
      {0602, ValueKeyResult::kWritableByOthers, kOthersMayWrite},
      {0666, ValueKeyResult::kWritableByOthers, kOthersMayWrite | kOthersMayRead | kGroupMayWrite},
      {0624, ValueKeyResult::kReadableByOthers, kOthersMayRead | kGroupMayWrite},
  };
  const std::string path = Path("valuekey");
  for (const auto& c : cases) {
    Write(path, "TESTKEY\n", c.mode);
    ValueKeySetting key;
    ValueKeyDetail detail;
    EXPECT_EQ(LoadValueKey(path.c_str(), key, &detail), c.expected) << std::oct << c.mode;
    EXPECT_EQ(detail.refused, c.refused) << std::oct << c.mode;
    EXPECT_EQ(detail.systemError, 0) << std::oct << c.mode;
    EXPECT_EQ(key.length, c.expected == ValueKeyResult::kLoaded ? 7 : 0) << std::oct << c.mode;
  }
  ASSERT_EQ(mkfifo(Path("keyfifo").c_str(), 0600), 0);
  ValueKeySetting key;
  ValueKeyDetail detail;
  EXPECT_EQ(LoadValueKey(Path("keyfifo").c_str(), key, &detail), ValueKeyResult::kUnreadable);
  EXPECT_EQ(detail.opened, FileOpenResult::kNotRegular);
  EXPECT_EQ(LoadValueKey(Path("nokey").c_str(), key, &detail), ValueKeyResult::kUnreadable);
  EXPECT_EQ(detail.opened, FileOpenResult::kMissing);
  EXPECT_EQ(detail.systemError, ENOENT);
}

// A key file saved with a UTF-8 byte-order mark keeps the mark as part of
// the key: what is written with that key reads back, and the mark is told.
TEST_F(FileKinds, KeyWithByteOrderMark) {
  const struct {
    const char* content;
    bool mark;
  } cases[] = {{"\xEF\xBB\xBFTESTKEY\n", true}, {"TESTKEY\n", false}, {"\xEF\xBB\n", false}};
  for (const auto& c : cases) {
    const std::string path = Path("valuekey");
    Write(path, c.content);
    ValueKeySetting key;
    ASSERT_EQ(LoadValueKey(path.c_str(), key), ValueKeyResult::kLoaded) << c.content;
    EXPECT_EQ(key.length, static_cast<int>(std::strlen(c.content)) - 1) << c.content;
    EXPECT_EQ(KeyBeginsWithByteOrderMark(key), c.mark) << c.content;
    char stored[kFieldBytes];
    ASSERT_TRUE(EncryptValue("VK_PG", key.bytes, key.length, stored, sizeof stored));
    char record[kRecordBytes];
    ASSERT_EQ(FormatRecord("MERIDOLAN", "12", "DATABASE", stored, record, sizeof record),
              RecordProblem::kNone);
    Write(Path("MERIDOLAN.INI"), record);
    ConfigRecord found;
    const LookupRequest request = {"", "DATABASE", 0};
    LookupValue(request, key, Path("MERIDOLAN.INI").c_str(), found, nullptr);
    EXPECT_STREQ(found.value, "VK_PG") << c.content;
    if (c.mark) {
      // The same key without its mark decrypts to other bytes.
      ValueKeySetting bare = {};
      bare.length = key.length - 3;
      std::memcpy(bare.bytes, key.bytes + 3, static_cast<std::size_t>(bare.length));
      LookupValue(request, bare, Path("MERIDOLAN.INI").c_str(), found, nullptr);
      EXPECT_STRNE(found.value, "VK_PG");
    }
  }
}

}  // namespace
}  // namespace valkoris
