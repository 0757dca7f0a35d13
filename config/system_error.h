#ifndef VALKORIS_CONFIG_SYSTEM_ERROR_H
#define VALKORIS_CONFIG_SYSTEM_ERROR_H

namespace valkoris {

// The system's own text for an error number that a file result carries
// ("Permission denied", "No such file or directory"), in the platform's
// words. Never null; valid until the next call.
const char* SystemErrorText(int error);

// The system's error number of a read (read, ReadAll) that has just
// failed, as SystemErrorText takes it: errno on POSIX systems, the Windows
// error the C library recorded on Windows.
int LastReadError();

// Whether an error number of a file result says that this account may not
// open the file (EACCES or EPERM; ERROR_ACCESS_DENIED on Windows).
bool IsAccessDenied(int error);

}  // namespace valkoris

#endif
