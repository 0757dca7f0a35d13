#ifndef VALKORIS_DB_DB_CONNECTION_H
#define VALKORIS_DB_DB_CONNECTION_H

#include <sql.h>
#include <sqlext.h>

#include <cstddef>
#include <cstdint>

namespace valkoris {

// One ODBC session: an environment and a connection handle, both null
// until a connect allocates them, and again after ReleaseSession. Whoever
// holds the value owns both handles; ReleaseSession is their one release.
struct OdbcSession {
  SQLHENV environment = SQL_NULL_HENV;
  SQLHDBC connection = SQL_NULL_HDBC;
};

// The session of the valkoris run's calls below (SQLConnectDb,
// SQLCountKrs112Mnd, SQLDisconnectDb), process-wide as that run has it.
// The other programs hold sessions of their own and never touch it.
extern OdbcSession DbConnection;

// One diagnostic record of a handle.
constexpr std::size_t kDiagStateBytes = 256;
constexpr std::size_t kDiagMessageBytes = 1000;

struct DiagRecord {
  char sqlState[kDiagStateBytes];
  char msg[kDiagMessageBytes];
  std::int32_t sqlCode;
};

// Several records of one failure, in the driver manager's order.
constexpr int kMaxDiagRecords = 8;

struct DiagList {
  DiagRecord records[kMaxDiagRecords];
  int count;
};

// Data source name, user name and password each hold at most 23 characters.
constexpr std::size_t kConnectFieldBytes = 24;

// --- Outcomes, without printing: what the programs build on -------------

enum class ConnectStep {
  kConnected,
  kValueTooLong,      // a value does not fit its field; nothing was allocated
  kEnvironment,       // the environment handle was not allocated
  kConnectionHandle,  // the connection handle was not allocated
  kConnect,           // the driver refused (or the driver manager found none)
};

struct ConnectRequest {
  const char* database;  // the data source name
  const char* login;
  const char* pass;
  long loginTimeoutSeconds;  // given to the driver when above 0, unless the data
                             // source bounds its connect itself (data_source_settings.h)
  int diagRecords;           // how many records of a refusal to read (1 to kMaxDiagRecords)
  // A record that holds a password too short to be masked gets
  // kWithheldMessage for its message; otherwise it keeps the driver's text.
  bool withholdShortPassword;
};

// The value that does not fit its field (kValueTooLong).
enum class ConnectValue { kNone, kDatabase, kLogin, kPass };

// The key of a value as the configuration file names it: "DATABASE",
// "LOGIN", "PASS" ("a value" for kNone).
const char* ConnectValueKey(ConnectValue value);

// The message of a record in place of the driver's text, when it holds a
// password too short to be masked (common/secret_mask.h).
constexpr char kWithheldMessage[] =
    "the driver's message is withheld: it contains the password, which is too short to be "
    "masked";

struct ConnectOutcome {
  ConnectStep step;
  ConnectValue tooLong;  // for kValueTooLong; kNone otherwise
  // The records of a refusal; every occurrence of the password in them,
  // and its start where a long record ends, is masked with '*'
  // (common/secret_mask.h); a password too short to be masked is left as
  // it is or withheld, as the request says.
  DiagList diag;
};

// The login timeout that a connect with request gives the driver: the
// request's, or 0 when none is asked for or the data source bounds its
// connect itself.
long LoginTimeoutGiven(const ConnectRequest& request);

// Connects session, releasing an earlier connection of it first. After a
// refusal the handles stay allocated (ReleaseSession releases them).
void ConnectDataSource(OdbcSession& session, const ConnectRequest& request,
                       ConnectOutcome& outcome);

// Disconnects and releases both handles of session, when they exist, and
// leaves it null; a null session is left as it is.
void ReleaseSession(OdbcSession& session);

// Copies the list's first record into record, or zero-fills record when
// the list is empty: a failure without a record reads as all zero.
void KeepFirstRecord(const DiagList& list, DiagRecord& record);

// Reads records 1, 2, ... until the driver manager has no more or max
// (at most kMaxDiagRecords) are read.
void ReadDiagRecords(SQLSMALLINT handleType, SQLHANDLE handle, int max, DiagList& list);

// --- The valkoris run's calls, which print their fixed texts -------------

// Connects to the data source database as login with pass; schema is not
// used. Returns 0 when connected, -1 otherwise. A refused connection prints
// the driver's first diagnostic record; a value too long for its field is
// refused before anything is allocated, with a line that names its key.
int SQLConnectDb(const char* login, const char* pass, const char* database, const char* schema);

// Zero-fills record and reads the handle's first diagnostic record into it.
// Returns the return code of SQLGetDiagRec.
SQLRETURN SQLReadDiag(SQLSMALLINT handleType, SQLHANDLE handle, DiagRecord& record);

// Disconnects and releases both handles of DbConnection, when they exist.
// Always returns 0.
int SQLDisconnectDb();

}  // namespace valkoris

#endif
