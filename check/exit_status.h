#ifndef VALKORIS_CHECK_EXIT_STATUS_H
#define VALKORIS_CHECK_EXIT_STATUS_H

namespace valkoris {

// Exit statuses that calling scripts test.
constexpr int kExitConfigNotOpenable = 97;  // also: the key file is not usable
constexpr int kExitCountFailedAmbiguous = 98;
constexpr int kExitUsageOrConnect = 99;
constexpr int kExitSuccess = 100;

// The status of a failed count with result r: on POSIX systems r modulo
// 256, as the process exit status carries it; on Windows, whose exit status
// keeps 32 bits, r itself. Where that would read as 0 (a status every other
// tool takes for success) or as 100 (this tool's success), the status is 98
// instead: a failed count must never look like a successful one. So a
// count failure can end with 97 or 99 too; scripts that must tell those
// apart look for the count error line.
int CountFailureStatus(int result);

}  // namespace valkoris

#endif
