#ifndef VALKORIS_CONFIG_KEY_FILE_LOCATION_WINDOWS_H
#define VALKORIS_CONFIG_KEY_FILE_LOCATION_WINDOWS_H

namespace valkoris {

// What a message names when the ProgramData folder cannot be found: the
// place looked for, in a form that no file name can have on Windows (the
// angle brackets), so that it is never opened as a path relative to the
// working folder.
constexpr char kKeyFileFolderNotFound[] = "<ProgramData folder not found>\\VALKORIS\\valuekey";

// The installation's key file in the ProgramData folder, UTF-8:
// FOLDER\VALKORIS\valuekey; kKeyFileFolderNotFound when folder is null (it
// was not found) or is not text. The result stays valid until the next
// call.
const char* KeyFileInFolder(const wchar_t* folder);

}  // namespace valkoris

#endif
