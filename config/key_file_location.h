#ifndef VALKORIS_CONFIG_KEY_FILE_LOCATION_H
#define VALKORIS_CONFIG_KEY_FILE_LOCATION_H

namespace valkoris {

// The path of the installation's key file, which the programs read unless
// told otherwise. built is the path the build set (VALKORIS_VALUE_KEY_FILE).
// On POSIX systems it is that path. On Windows an empty one stands for
// %ProgramData%\VALKORIS\valuekey, the folder found at run time (when it
// cannot be found, a text that names it and opens no file:
// config/key_file_location_windows.h); a path the build set is taken as it
// is, with forward or back slashes. Never null.
const char* InstalledKeyFile(const char* built);

}  // namespace valkoris

#endif
