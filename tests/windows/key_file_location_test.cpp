// The installation's key file under the ProgramData folder, and what names
// it when the folder cannot be found.

#include "config/key_file_location_windows.h"

#include <gtest/gtest.h>

#include <string>

#include <windows.h>

#include "config/regular_file.h"

namespace valkoris {
namespace {

TEST(KeyFileInFolder, JoinsTheFolderAsUtf8) {
  EXPECT_STREQ(KeyFileInFolder(L"C:\\ProgramData"), "C:\\ProgramData\\VALKORIS\\valuekey");
  EXPECT_STREQ(KeyFileInFolder(L"D:\\Donn\u00e9es \u4e00"),
               "D:\\Donn\xc3\xa9"
               "es \xe4\xb8\x80\\VALKORIS\\valuekey");
  // The longest folder Windows has, in characters of three UTF-8 bytes.
  const std::wstring longest = L"\\\\?\\C:\\" + std::wstring(32760, L'\u4e00');
  const std::string joined = KeyFileInFolder(longest.c_str());
  EXPECT_EQ(joined.size(), 7 + 3 * 32760 + 18u);
  EXPECT_EQ(joined.substr(joined.size() - 18), "\\VALKORIS\\valuekey");
}

TEST(KeyFileInFolder, NamesTheFolderWhenItIsNotFound) {
  EXPECT_STREQ(KeyFileInFolder(nullptr), "<ProgramData folder not found>\\VALKORIS\\valuekey");
  // A folder that is not text (an unpaired surrogate) is not one either.
  EXPECT_STREQ(KeyFileInFolder(L"C:\\\xd800"), kKeyFileFolderNotFound);
  // The text opens no file, wherever the working folder is.
  int systemError = 0;
  EXPECT_EQ(ProbeRegularFile(kKeyFileFolderNotFound, &systemError), FileOpenResult::kMissing);
  EXPECT_EQ(systemError, ERROR_INVALID_NAME);
}

}  // namespace
}  // namespace valkoris
