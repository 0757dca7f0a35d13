#ifndef VALKORIS_CONFIG_KEY_FILE_ACCESS_WINDOWS_H
#define VALKORIS_CONFIG_KEY_FILE_ACCESS_WINDOWS_H

#include <windows.h>

namespace valkoris {

// The key file's permission rule on Windows, on the file's security
// descriptor (its owner and its access list). The file is refused when
//  - Everyone, Users, Authenticated Users, Guests or Anonymous, or any
//    account other than the owner, may read it (kOthersMayRead) or write it
//    (kOthersMayWrite);
//  - any group other than Administrators, SYSTEM and the group valkorisGroup
//    (the one named VALKORIS, nullptr when there is none) may write it
//    (kGroupMayWrite); another group that may read it reads as others.
// Writing includes changing the access list or the owner. A missing access
// list lets everyone do everything. Entries that deny are not weighed: an
// access that one entry allows counts even when another denies it, so the
// rule errs on the side of refusing.
unsigned KeyFileDescriptorRefusals(PSECURITY_DESCRIPTOR descriptor, PSID valkorisGroup);

// The rights that count as reading and as writing a file (writing includes
// changing its access list or owner).
constexpr ACCESS_MASK kFileReadRights = FILE_READ_DATA | GENERIC_READ | GENERIC_ALL;
constexpr ACCESS_MASK kFileWriteRights =
    FILE_WRITE_DATA | FILE_APPEND_DATA | GENERIC_WRITE | GENERIC_ALL | WRITE_DAC | WRITE_OWNER;

// Calls visit for each entry of the descriptor's access list that allows
// rights to the file itself (an entry only for what is made inside a
// folder does not apply to a file). False when there is no access list,
// which lets everyone do everything, or it cannot be read.
using AllowedEntryVisit = void (*)(PSID sid, ACCESS_MASK rights, void* context);
bool ForEachAllowedEntry(PSECURITY_DESCRIPTOR descriptor, AllowedEntryVisit visit, void* context);

// The SID of the local or domain group named VALKORIS, in buffer (size
// bytes, SECURITY_MAX_SID_SIZE is enough); nullptr when there is none.
PSID ValkorisGroup(unsigned char* buffer, DWORD size);

}  // namespace valkoris

#endif
