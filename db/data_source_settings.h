#ifndef VALKORIS_DB_DATA_SOURCE_SETTINGS_H
#define VALKORIS_DB_DATA_SOURCE_SETTINGS_H

namespace valkoris {

// True when the data source bounds its own connect: psqlODBC's Pqopt names
// libpq's connect_timeout. psqlODBC refuses a connection that gets both
// that and a login timeout from the application ("connect_timeout
// parameter in pqopt option conflicts with other ordinary option"), so a
// program with a time bound of its own leaves the data source's setting to
// stand. The entry is read from odbc.ini by the driver manager's installer
// library, with its own rules for the user's and the system's file.
bool DataSourceBoundsConnect(const char* dataSource);

}  // namespace valkoris

#endif
