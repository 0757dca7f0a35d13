#include "db/db_connection.h"

#include <cstdio>
#include <cstring>

#include "common/bounded_copy.h"
#include "common/secure_wipe.h"

namespace valkoris {

static_assert(sizeof(SQLINTEGER) == sizeof(std::int32_t), "native error codes are 32-bit");

DbConnectionHandles DbConnection = {SQL_NULL_HENV, SQL_NULL_HDBC};
DiagRecord ConnectDiag;
DiagRecord StatementDiag;

namespace {

struct ConnectFields {
  char database[kConnectFieldBytes];
  char pass[kConnectFieldBytes];
  char login[kConnectFieldBytes];
};

// Copies the three values into their fields; names the first one that does
// not fit and returns false.
bool FillConnectFields(ConnectFields& fields, const char* login, const char* pass,
                       const char* database) {
  const char* tooLong = nullptr;
  if (!CopyBounded(fields.database, sizeof fields.database, database)) {
    tooLong = "DATABASE";
  } else if (!CopyBounded(fields.login, sizeof fields.login, login)) {
    tooLong = "LOGIN";
  } else if (!CopyBounded(fields.pass, sizeof fields.pass, pass)) {
    tooLong = "PASS";
  }
  if (tooLong != nullptr) {
    std::printf("ERROR: %s ist laenger als %zu Zeichen\n", tooLong, kConnectFieldBytes - 1);
    return false;
  }
  return true;
}

void ReleaseHandles() {
  if (DbConnection.connection != SQL_NULL_HDBC) {
    SQLDisconnect(DbConnection.connection);
    SQLFreeHandle(SQL_HANDLE_DBC, DbConnection.connection);
    DbConnection.connection = SQL_NULL_HDBC;
  }
  if (DbConnection.environment != SQL_NULL_HENV) {
    SQLFreeHandle(SQL_HANDLE_ENV, DbConnection.environment);
    DbConnection.environment = SQL_NULL_HENV;
  }
}

SQLCHAR* AsSqlText(char* text) { return reinterpret_cast<SQLCHAR*>(text); }

}  // namespace

int SQLConnectDb(const char* login, const char* pass, const char* database,
                 const char* /*schema*/) {
  ConnectFields fields;
  if (!FillConnectFields(fields, login, pass, database)) {
    SecureWipe(&fields, sizeof fields);
    return -1;
  }
  ReleaseHandles();

  int result = 0;
  if (SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &DbConnection.environment) == SQL_ERROR) {
    DbConnection.environment = SQL_NULL_HENV;
    result = -1;
  } else {
    SQLSetEnvAttr(DbConnection.environment, SQL_ATTR_ODBC_VERSION,
                  reinterpret_cast<SQLPOINTER>(static_cast<SQLLEN>(SQL_OV_ODBC3)), SQL_IS_INTEGER);
    if (SQLAllocHandle(SQL_HANDLE_DBC, DbConnection.environment, &DbConnection.connection) ==
        SQL_ERROR) {
      DbConnection.connection = SQL_NULL_HDBC;
      result = -1;
    } else if (SQLConnect(DbConnection.connection, AsSqlText(fields.database), SQL_NTS,
                          AsSqlText(fields.login), SQL_NTS, AsSqlText(fields.pass),
                          SQL_NTS) == SQL_ERROR) {
      SQLReadDiag(SQL_HANDLE_DBC, DbConnection.connection, ConnectDiag);
      std::printf("Connect Error: SQLCode: %ld sqlState: %s Msg: %s\n",
                  static_cast<long>(ConnectDiag.sqlCode), ConnectDiag.sqlState, ConnectDiag.msg);
      result = -1;
    }
  }
  SecureWipe(&fields, sizeof fields);
  return result;
}

SQLRETURN SQLReadDiag(SQLSMALLINT handleType, SQLHANDLE handle, DiagRecord& record) {
  std::memset(&record, 0, sizeof record);
  SQLINTEGER nativeCode = 0;
  SQLSMALLINT textLength = 0;
  const SQLRETURN rc = SQLGetDiagRec(handleType, handle, 1, AsSqlText(record.sqlState), &nativeCode,
                                     AsSqlText(record.msg),
                                     static_cast<SQLSMALLINT>(sizeof record.msg), &textLength);
  if (rc != SQL_SUCCESS && rc != SQL_SUCCESS_WITH_INFO) {
    // Without a record the driver manager may still have written a state
    // such as "00000"; a missing record reads as all zero.
    std::memset(&record, 0, sizeof record);
    return rc;
  }
  record.sqlCode = nativeCode;
  // Keep both texts terminated whatever the driver wrote.
  record.sqlState[sizeof record.sqlState - 1] = '\0';
  record.msg[sizeof record.msg - 1] = '\0';
  return rc;
}

int SQLDisconnectDb() {
  ReleaseHandles();
  return 0;
}

}  // namespace valkoris
