#ifndef VALKORIS_DB_ODBC_FILES_H
#define VALKORIS_DB_ODBC_FILES_H

#include <cstddef>

namespace valkoris {

// The files the unixODBC driver manager reads for this process, as it names
// them itself (the functions odbcinst -j uses). Nothing here opens or
// creates a file. unixODBC only: not part of a Windows build.

constexpr std::size_t kOdbcPathBytes = 3 * 4096;

struct OdbcFiles {
  char userDataSources[kOdbcPathBytes];    // ODBCINI, else ~/.odbc.ini of the account
  char systemDataSources[kOdbcPathBytes];  // $ODBCSYSINI/odbc.ini, else /etc/odbc.ini
  char systemDrivers[kOdbcPathBytes];      // $ODBCSYSINI/$ODBCINSTINI, else /etc/odbcinst.ini
  char userDrivers[kOdbcPathBytes];        // $HOME/.odbcinst.ini
};

void FindOdbcFiles(OdbcFiles& files);

}  // namespace valkoris

#endif
