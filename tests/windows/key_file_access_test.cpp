// The key file's access-list rule on Windows, on security descriptors made
// from SDDL strings: apart from the descriptors Wine derives from Unix modes,
// which windows_programs runs through the programs.

#include "config/key_file_access_windows.h"

#include <gtest/gtest.h>

#include <sddl.h>

#include "config/key_file_access.h"

namespace valkoris {
namespace {

// The key file's owner, another account, and the group named VALKORIS.
#define OWNER "S-1-5-21-1-2-3-1001"
#define OTHER_USER "S-1-5-21-1-2-3-1002"
#define VALKORIS_GROUP "S-1-5-21-1-2-3-2000"

constexpr unsigned kRead = kOthersMayRead;
constexpr unsigned kWrite = kOthersMayWrite;
constexpr unsigned kGroupWrite = kGroupMayWrite;

unsigned Refusals(const wchar_t* sddl, bool withGroup = true) {
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  EXPECT_TRUE(ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl, SDDL_REVISION_1,
                                                                   &descriptor, nullptr))
      << sddl;
  PSID group = nullptr;
  EXPECT_TRUE(ConvertStringSidToSidW(L"" VALKORIS_GROUP, &group));
  const unsigned refused = KeyFileDescriptorRefusals(descriptor, withGroup ? group : nullptr);
  LocalFree(group);
  LocalFree(descriptor);
  return refused;
}

TEST(KeyFileAccessList, WhoMayReadAndWrite) {
  const struct {
    const wchar_t* sddl;
    unsigned refused;
  } cases[] = {
      // The owner, SYSTEM, Administrators and the VALKORIS group may do
      // anything.
      {L"O:" OWNER "D:(A;;FA;;;" OWNER ")", 0},
      {L"O:" OWNER "D:(A;;FA;;;SY)(A;;FA;;;BA)(A;;FA;;;" OWNER ")", 0},
      {L"O:" OWNER "D:(A;;FR;;;" OWNER ")(A;;FR;;;" VALKORIS_GROUP ")", 0},
      {L"O:" OWNER "D:(A;;FA;;;" OWNER ")(A;;FA;;;" VALKORIS_GROUP ")", 0},
      {L"O:" OWNER "D:(A;;FA;;;OW)", 0},
      // Everyone and the accounts of the machine as a whole.
      {L"O:" OWNER "D:(A;;FA;;;" OWNER ")(A;;FR;;;WD)", kRead},
      {L"O:" OWNER "D:(A;;FA;;;" OWNER ")(A;;FR;;;BU)", kRead},
      {L"O:" OWNER "D:(A;;FA;;;" OWNER ")(A;;FR;;;AU)", kRead},
      {L"O:" OWNER "D:(A;;FA;;;" OWNER ")(A;;FR;;;BG)", kRead},
      {L"O:" OWNER "D:(A;;FA;;;" OWNER ")(A;;FR;;;AN)", kRead},
      {L"O:" OWNER "D:(A;;FA;;;" OWNER ")(A;;FW;;;WD)", kWrite},
      {L"O:" OWNER "D:(A;;FA;;;" OWNER ")(A;;FA;;;BU)", kRead | kWrite},
      {L"O:" OWNER "D:(A;;FA;;;" OWNER ")(A;;GA;;;WD)", kRead | kWrite},
      // Changing the access list or the owner is as good as writing.
      {L"O:" OWNER "D:(A;;FA;;;" OWNER ")(A;;WD;;;WD)", kWrite},
      {L"O:" OWNER "D:(A;;FA;;;" OWNER ")(A;;WO;;;AU)", kWrite},
      // Reading the access list or waiting for the file is neither.
      {L"O:" OWNER "D:(A;;FA;;;" OWNER ")(A;;0x120000;;;WD)", 0},
      // Another group: writing is the group's, reading is others'.
      {L"O:" OWNER "D:(A;;FA;;;" OWNER ")(A;;FW;;;BO)", kGroupWrite},
      {L"O:" OWNER "D:(A;;FA;;;" OWNER ")(A;;FR;;;BO)", kRead},
      {L"O:" OWNER "D:(A;;FA;;;" OWNER ")(A;;FA;;;PU)", kRead | kGroupWrite},
      // Another account.
      {L"O:" OWNER "D:(A;;FA;;;" OWNER ")(A;;FR;;;" OTHER_USER ")", kRead},
      {L"O:" OWNER "D:(A;;FA;;;" OWNER ")(A;;FW;;;" OTHER_USER ")", kWrite},
      // Every refusal at once.
      {L"O:" OWNER "D:(A;;FR;;;WD)(A;;FW;;;AU)(A;;FW;;;BO)", kRead | kWrite | kGroupWrite},
      // An entry only for what is made inside a folder does not apply.
      {L"O:" OWNER "D:(A;;FA;;;" OWNER ")(A;OICIIO;FA;;;WD)", 0},
      // Denying entries are not weighed: the rule refuses rather than
      // accept an order it does not evaluate.
      {L"O:" OWNER "D:(D;;FA;;;WD)(A;;FA;;;" OWNER ")(A;;FR;;;WD)", kRead},
      // What Wine makes of the modes 0600, 0644 and 0602.
      {L"O:" OWNER "D:(A;;FA;;;SY)(A;;FA;;;" OWNER ")", 0},
      {L"O:" OWNER "D:(A;;FA;;;SY)(A;;FA;;;" OWNER ")(A;;0x1200a9;;;WD)", kRead},
      {L"O:" OWNER "D:(A;;FA;;;SY)(A;;FA;;;" OWNER ")(A;;0x130156;;;WD)", kWrite},
  };
  int line = 0;
  for (const auto& c : cases) {
    EXPECT_EQ(Refusals(c.sddl), c.refused) << "case " << line;
    ++line;
  }
}

// No access list at all lets everyone do everything. (Made by hand: Wine
// reads "D:NO_ACCESS_CONTROL" as an empty list.)
TEST(KeyFileAccessList, NoAccessList) {
  SECURITY_DESCRIPTOR descriptor;
  ASSERT_TRUE(InitializeSecurityDescriptor(&descriptor, SECURITY_DESCRIPTOR_REVISION));
  ASSERT_TRUE(SetSecurityDescriptorDacl(&descriptor, TRUE, nullptr, FALSE));
  EXPECT_EQ(KeyFileDescriptorRefusals(&descriptor, nullptr), kRead | kWrite);
}

// Without a group named VALKORIS its members are others.
TEST(KeyFileAccessList, NoValkorisGroup) {
  EXPECT_EQ(Refusals(L"O:" OWNER "D:(A;;FA;;;" OWNER ")(A;;FR;;;" VALKORIS_GROUP ")", false),
            kRead);
}

}  // namespace
}  // namespace valkoris
