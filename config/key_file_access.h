#ifndef VALKORIS_CONFIG_KEY_FILE_ACCESS_H
#define VALKORIS_CONFIG_KEY_FILE_ACCESS_H

namespace valkoris {

// The key file's permission rule: the key is refused, as an unprotected
// private key is, when others may read or write the file or its group may
// write it. A key for the installation's group (readable by the group) is
// allowed. How the permissions are read is the platform's part.
enum KeyFileRefusal : unsigned {
  kOthersMayWrite = 1u << 0,
  kOthersMayRead = 1u << 1,
  kGroupMayWrite = 1u << 2,
};

// Every refusal, in the order in which the first one present names the
// loader's result.
constexpr unsigned kKeyFileRefusals[] = {kOthersMayWrite, kOthersMayRead, kGroupMayWrite};

struct KeyFileAccess {
  unsigned refused;  // every KeyFileRefusal that applies; 0: the rule allows the file
  int systemError;   // when the permissions could not be read: the system's error number
                     // (refused is 0 then); 0 otherwise
};

// Applies the rule to the open file fd.
KeyFileAccess CheckKeyFileAccess(int fd);

// English words for one refusal ("others may write it", ...); nullptr for a
// value that is not one of them.
const char* KeyFileRefusalWords(unsigned refusal);

// How to fix a key file that the rule refuses, and one that this account
// may not read, with the platform's tools: chmod and chgrp on POSIX
// systems, icacls and net localgroup on Windows (one line of words each).
const char* KeyFileModeAdvice();
const char* KeyFileReadAdvice();

}  // namespace valkoris

#endif
