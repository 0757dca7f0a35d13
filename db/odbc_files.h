#ifndef VALKORIS_DB_ODBC_FILES_H
#define VALKORIS_DB_ODBC_FILES_H

#include <cstddef>

namespace valkoris {

// The files the unixODBC driver manager reads for this process, as it names
// them itself (the functions odbcinst -j uses). Nothing here opens or
// creates a file. On Windows the driver manager reads the registry instead:
// the four are its keys (HKEY_CURRENT_USER\Software\ODBC\ODBC.INI, ...).

constexpr std::size_t kOdbcPathBytes = 3 * 4096;

struct OdbcFiles {
  char userDataSources[kOdbcPathBytes];    // ODBCINI, else ~/.odbc.ini of the account
  char systemDataSources[kOdbcPathBytes];  // $ODBCSYSINI/odbc.ini, else /etc/odbc.ini
  char systemDrivers[kOdbcPathBytes];      // $ODBCSYSINI/$ODBCINSTINI, else /etc/odbcinst.ini
  char userDrivers[kOdbcPathBytes];        // $HOME/.odbcinst.ini
};

void FindOdbcFiles(OdbcFiles& files);

// The environment variables that tell unixODBC which files to read
// (ODBCSYSINI, ODBCINSTINI, ODBCINI, HOME for the account's own files) and
// which data sources to search (ODBCSEARCH), in the order every program
// names them.
extern const char* const kOdbcEnvironmentNames[];
extern const std::size_t kOdbcEnvironmentNameCount;

// Whether one of them is there: the file, or on Windows the registry key.
bool OdbcPlaceExists(const char* place);

// Whether the four places are files (POSIX) rather than registry keys
// (Windows).
extern const bool kOdbcPlacesAreFiles;

}  // namespace valkoris

#endif
