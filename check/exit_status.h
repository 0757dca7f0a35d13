#ifndef VALKORIS_CHECK_EXIT_STATUS_H
#define VALKORIS_CHECK_EXIT_STATUS_H

namespace valkoris {

// Exit statuses that calling scripts test.
constexpr int kExitConfigNotOpenable = 97;  // also: the key file is not usable
constexpr int kExitCountFailedAmbiguous = 98;
constexpr int kExitUsageOrConnect = 99;
constexpr int kExitSuccess = 100;

// The status of a failed count with result r: r modulo 256, as the process
// exit status carries it, except where that would read as 0 or as success.
int CountFailureStatus(int result);

}  // namespace valkoris

#endif
