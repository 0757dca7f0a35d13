#ifndef VALKORIS_DIAGNOSE_SECTIONS_H
#define VALKORIS_DIAGNOSE_SECTIONS_H

#include "config/connect_values.h"
#include "config/regular_file.h"
#include "config/value_key.h"

namespace valkoris::diagnose {

// What one run of the report works with, filled section by section. Every
// section runs whatever an earlier one found; a later one says what it
// cannot look at and why.
struct DiagnoseState {
  const char* configPath;
  const char* keyFilePath;
  bool keyFileGiven;  // -k, not the installation's key file
  bool connect;       // --connect
  long seconds;       // -t: the bound of the connection and the count

  FileOpenResult configFile;  // section 1: how the file opened
  ValueKeyResult keyFile;     // section 2: LoadValueKey's result
  ValueKeySetting key;        // loaded in section 2, wiped in section 3
  // Section 3: the three values as valkoris looks them up. valuesKnown
  // when they were decrypted with a loaded key; the password is wiped
  // once section 5 is done (or at once when there is no section 5).
  ConnectValues values;
  bool valuesKnown;
  bool databaseHidden;  // DATABASE comes from the record of PASS
  bool loginHidden;     // LOGIN comes from the record of PASS
};

void ConfigFileSection(DiagnoseState& state);
void KeyFileSection(DiagnoseState& state);
void LookupSection(DiagnoseState& state);
void OdbcSection(DiagnoseState& state);
void ConnectSection(DiagnoseState& state);

// Prints the owner, group, mode and kind of the file that path names, as
// facts; returns false when it cannot be inspected (fills *info otherwise).
struct FileFacts {
  bool known;
  unsigned mode;  // permission bits
  bool regular;
  bool folder;
};
FileFacts PrintFileFacts(const char* path);

// Why a file did not open, in words for a finding ("it does not exist ...").
const char* OpenFailureWords(FileOpenResult result);

}  // namespace valkoris::diagnose

#endif
