// The key file's permission rule on Windows: the file's access list.

#include "config/key_file_access_windows.h"

#include <cstdint>

#include <aclapi.h>
#include <io.h>
#include <sddl.h>

#include "config/key_file_access.h"

namespace valkoris {

namespace {

// Trustees that stand for everyone, or for every account of the machine.
const WELL_KNOWN_SID_TYPE kOthers[] = {WinWorldSid, WinBuiltinUsersSid, WinAuthenticatedUserSid,
                                       WinBuiltinGuestsSid, WinAnonymousSid};
// Trustees that may do anything with the file; OWNER RIGHTS is the owner.
const WELL_KNOWN_SID_TYPE kTrusted[] = {WinBuiltinAdministratorsSid, WinLocalSystemSid,
                                        WinCreatorOwnerRightsSid};

bool IsOneOf(PSID sid, const WELL_KNOWN_SID_TYPE* types, std::size_t count) {
  for (std::size_t i = 0; i < count; ++i) {
    if (IsWellKnownSid(sid, types[i])) {
      return true;
    }
  }
  return false;
}

bool IsGroup(PSID sid) {
  wchar_t name[256];
  wchar_t domain[256];
  DWORD nameLength = 256;
  DWORD domainLength = 256;
  SID_NAME_USE use = SidTypeUnknown;
  if (!LookupAccountSidW(nullptr, sid, name, &nameLength, domain, &domainLength, &use)) {
    return false;
  }
  return use == SidTypeGroup || use == SidTypeAlias || use == SidTypeWellKnownGroup;
}

}  // namespace

bool ForEachAllowedEntry(PSECURITY_DESCRIPTOR descriptor, AllowedEntryVisit visit, void* context) {
  BOOL present = FALSE;
  BOOL defaulted = FALSE;
  PACL acl = nullptr;
  if (!GetSecurityDescriptorDacl(descriptor, &present, &acl, &defaulted) || !present ||
      acl == nullptr) {
    return false;
  }
  for (DWORD i = 0; i < acl->AceCount; ++i) {
    void* entry = nullptr;
    if (!GetAce(acl, i, &entry)) {
      continue;
    }
    const ACE_HEADER* header = static_cast<const ACE_HEADER*>(entry);
    if (header->AceType != ACCESS_ALLOWED_ACE_TYPE || (header->AceFlags & INHERIT_ONLY_ACE) != 0) {
      continue;
    }
    ACCESS_ALLOWED_ACE* allowed = static_cast<ACCESS_ALLOWED_ACE*>(entry);
    visit(&allowed->SidStart, allowed->Mask, context);
  }
  return true;
}

namespace {

struct RuleState {
  PSID owner;
  PSID valkorisGroup;
  unsigned refused;
};

void WeighEntry(PSID sid, ACCESS_MASK rights, void* context) {
  RuleState& rule = *static_cast<RuleState*>(context);
  const bool reads = (rights & kFileReadRights) != 0;
  const bool writes = (rights & kFileWriteRights) != 0;
  if ((!reads && !writes) || (rule.owner != nullptr && EqualSid(sid, rule.owner)) ||
      IsOneOf(sid, kTrusted, sizeof kTrusted / sizeof kTrusted[0]) ||
      (rule.valkorisGroup != nullptr && EqualSid(sid, rule.valkorisGroup))) {
    return;
  }
  if (reads) {
    rule.refused |= kOthersMayRead;
  }
  if (writes) {
    const bool group = !IsOneOf(sid, kOthers, sizeof kOthers / sizeof kOthers[0]) && IsGroup(sid);
    rule.refused |= group ? kGroupMayWrite : kOthersMayWrite;
  }
}

}  // namespace

unsigned KeyFileDescriptorRefusals(PSECURITY_DESCRIPTOR descriptor, PSID valkorisGroup) {
  BOOL defaulted = FALSE;
  PSID owner = nullptr;
  if (!GetSecurityDescriptorOwner(descriptor, &owner, &defaulted)) {
    owner = nullptr;
  }
  RuleState rule = {owner, valkorisGroup, 0};
  if (!ForEachAllowedEntry(descriptor, WeighEntry, &rule)) {
    return kOthersMayRead | kOthersMayWrite;
  }
  return rule.refused;
}

PSID ValkorisGroup(unsigned char* buffer, DWORD size) {
  wchar_t domain[256];
  DWORD domainLength = 256;
  SID_NAME_USE use = SidTypeUnknown;
  if (!LookupAccountNameW(nullptr, L"VALKORIS", buffer, &size, domain, &domainLength, &use)) {
    return nullptr;
  }
  if (use != SidTypeGroup && use != SidTypeAlias && use != SidTypeWellKnownGroup) {
    return nullptr;
  }
  return buffer;
}

KeyFileAccess CheckKeyFileAccess(int fd) {
  KeyFileAccess access = {0, 0};
  const HANDLE handle = reinterpret_cast<HANDLE>(_get_osfhandle(fd));
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  const DWORD error = GetSecurityInfo(handle, SE_FILE_OBJECT,
                                      OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION,
                                      nullptr, nullptr, nullptr, nullptr, &descriptor);
  if (error != ERROR_SUCCESS) {
    access.systemError = static_cast<int>(error);
    return access;
  }
  unsigned char group[SECURITY_MAX_SID_SIZE];
  access.refused = KeyFileDescriptorRefusals(descriptor, ValkorisGroup(group, sizeof group));
  LocalFree(descriptor);
  return access;
}

const char* KeyFileModeAdvice() {
  return "let only Administrators, SYSTEM and the group VALKORIS read the key file (icacls KEYFILE "
         "/inheritance:r /grant:r *S-1-5-32-544:F *S-1-5-18:F VALKORIS:R)";
}

const char* KeyFileReadAdvice() {
  return "give this account read access to the key file through the group VALKORIS (net localgroup "
         "VALKORIS ACCOUNT /add), then restart the monitoring agent";
}

}  // namespace valkoris
