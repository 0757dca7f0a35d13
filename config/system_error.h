#ifndef VALKORIS_CONFIG_SYSTEM_ERROR_H
#define VALKORIS_CONFIG_SYSTEM_ERROR_H

namespace valkoris {

// The system's own text for an error number that a file result carries
// ("Permission denied", "No such file or directory"), in the platform's
// words. Never null; valid until the next call.
const char* SystemErrorText(int error);

}  // namespace valkoris

#endif
