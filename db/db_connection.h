#ifndef VALKORIS_DB_DB_CONNECTION_H
#define VALKORIS_DB_DB_CONNECTION_H

#include <sql.h>
#include <sqlext.h>

#include <cstddef>
#include <cstdint>

namespace valkoris {

// The process-wide ODBC environment and connection; both null until
// SQLConnectDb allocates them, and again after SQLDisconnectDb.
struct DbConnectionHandles {
  SQLHENV environment;
  SQLHDBC connection;
};

extern DbConnectionHandles DbConnection;

// The first diagnostic record of a handle.
constexpr std::size_t kDiagStateBytes = 256;
constexpr std::size_t kDiagMessageBytes = 1000;

struct DiagRecord {
  char sqlState[kDiagStateBytes];
  char msg[kDiagMessageBytes];
  std::int32_t sqlCode;
};

extern DiagRecord ConnectDiag;
extern DiagRecord StatementDiag;

// Data source name, user name and password each hold at most 23 characters.
constexpr std::size_t kConnectFieldBytes = 24;

// Connects to the data source database as login with pass; schema is not
// used. Returns 0 when connected, -1 otherwise. A refused connection prints
// the driver's first diagnostic record; a value too long for its field is
// refused before anything is allocated, with a line that names its key.
int SQLConnectDb(const char* login, const char* pass, const char* database, const char* schema);

// Zero-fills record and reads the handle's first diagnostic record into it.
// Returns the return code of SQLGetDiagRec.
SQLRETURN SQLReadDiag(SQLSMALLINT handleType, SQLHANDLE handle, DiagRecord& record);

// Disconnects and releases both handles, when they exist. Always returns 0.
int SQLDisconnectDb();

}  // namespace valkoris

#endif
