#include "db/db_connection.h"

#include <cstdio>
#include <cstring>

#include "common/bounded_copy.h"
#include "common/secret_mask.h"
#include "common/secure_wipe.h"
#include "db/data_source_settings.h"

namespace valkoris {

static_assert(sizeof(SQLINTEGER) == sizeof(std::int32_t), "native error codes are 32-bit");

OdbcSession DbConnection;

namespace {

// The first record of a refused connection, as the valkoris run prints it.
DiagRecord ConnectDiag;

struct ConnectFields {
  char database[kConnectFieldBytes];
  char pass[kConnectFieldBytes];
  char login[kConnectFieldBytes];
};

// Copies the three values into their fields; names the first one that does
// not fit, in the order DATABASE, LOGIN, PASS.
ConnectValue FillConnectFields(ConnectFields& fields, const ConnectRequest& request) {
  if (!CopyBounded(fields.database, sizeof fields.database, request.database)) {
    return ConnectValue::kDatabase;
  }
  if (!CopyBounded(fields.login, sizeof fields.login, request.login)) {
    return ConnectValue::kLogin;
  }
  if (!CopyBounded(fields.pass, sizeof fields.pass, request.pass)) {
    return ConnectValue::kPass;
  }
  return ConnectValue::kNone;
}

SQLCHAR* AsSqlText(char* text) { return reinterpret_cast<SQLCHAR*>(text); }

int Bounded(int wanted) {
  if (wanted < 1) {
    return 1;
  }
  return wanted > kMaxDiagRecords ? kMaxDiagRecords : wanted;
}

// Zero-fills record and reads record number of the handle into it. A
// missing record reads as all zero. Returns the return code of
// SQLGetDiagRec.
SQLRETURN ReadDiagRecord(SQLSMALLINT handleType, SQLHANDLE handle, SQLSMALLINT number,
                         DiagRecord& record) {
  std::memset(&record, 0, sizeof record);
  SQLINTEGER nativeCode = 0;
  SQLSMALLINT textLength = 0;
  const SQLRETURN rc = SQLGetDiagRec(handleType, handle, number, AsSqlText(record.sqlState),
                                     &nativeCode, AsSqlText(record.msg),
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

// A driver may name the values it was given in its messages: a server
// that refuses a login names the user, which is the password when the
// configuration file takes the record of PASS for LOGIN too. No record
// that a program may print holds the password, whole or the part that
// precedes a cut: a password too short to be masked either stays (the
// valkoris run prints its records as the driver wrote them) or takes the
// whole message with it. The SQL state is the driver manager's code of
// five characters, which is masked like the message but never withheld.
void MaskPassword(DiagList& list, const char* pass, bool withholdShort) {
  const bool maskable = std::strlen(pass) >= kMinMaskedSecret;
  for (int i = 0; i < list.count; ++i) {
    DiagRecord& record = list.records[i];
    if (maskable) {
      MaskSecret(record.msg, sizeof record.msg, pass);
      MaskSecret(record.sqlState, sizeof record.sqlState, pass);
    } else if (withholdShort && HoldsSecret(record.msg, sizeof record.msg, pass)) {
      SecureWipe(record.msg, sizeof record.msg);
      CopyBounded(record.msg, sizeof record.msg, kWithheldMessage);
    }
  }
}

}  // namespace

const char* ConnectValueKey(ConnectValue value) {
  switch (value) {
    case ConnectValue::kDatabase:
      return "DATABASE";
    case ConnectValue::kLogin:
      return "LOGIN";
    case ConnectValue::kPass:
      return "PASS";
    case ConnectValue::kNone:
      break;
  }
  return "a value";
}

// A data source that bounds its own connect keeps its setting.
long LoginTimeoutGiven(const ConnectRequest& request) {
  return request.loginTimeoutSeconds > 0 && !DataSourceBoundsConnect(request.database)
             ? request.loginTimeoutSeconds
             : 0;
}

void ReleaseSession(OdbcSession& session) {
  if (session.connection != SQL_NULL_HDBC) {
    SQLDisconnect(session.connection);
    SQLFreeHandle(SQL_HANDLE_DBC, session.connection);
    session.connection = SQL_NULL_HDBC;
  }
  if (session.environment != SQL_NULL_HENV) {
    SQLFreeHandle(SQL_HANDLE_ENV, session.environment);
    session.environment = SQL_NULL_HENV;
  }
}

void ConnectDataSource(OdbcSession& session, const ConnectRequest& request,
                       ConnectOutcome& outcome) {
  outcome.step = ConnectStep::kConnected;
  outcome.diag.count = 0;
  ConnectFields fields;
  outcome.tooLong = FillConnectFields(fields, request);
  if (outcome.tooLong != ConnectValue::kNone) {
    SecureWipe(&fields, sizeof fields);
    outcome.step = ConnectStep::kValueTooLong;
    return;
  }
  ReleaseSession(session);

  if (SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &session.environment) == SQL_ERROR) {
    session.environment = SQL_NULL_HENV;
    outcome.step = ConnectStep::kEnvironment;
  } else {
    SQLSetEnvAttr(session.environment, SQL_ATTR_ODBC_VERSION,
                  reinterpret_cast<SQLPOINTER>(static_cast<SQLLEN>(SQL_OV_ODBC3)), SQL_IS_INTEGER);
    if (SQLAllocHandle(SQL_HANDLE_DBC, session.environment, &session.connection) == SQL_ERROR) {
      session.connection = SQL_NULL_HDBC;
      outcome.step = ConnectStep::kConnectionHandle;
    } else {
      const long loginTimeout = LoginTimeoutGiven(request);
      if (loginTimeout > 0) {
        SQLSetConnectAttr(session.connection, SQL_ATTR_LOGIN_TIMEOUT,
                          reinterpret_cast<SQLPOINTER>(static_cast<SQLULEN>(loginTimeout)),
                          SQL_IS_UINTEGER);
      }
      if (SQLConnect(session.connection, AsSqlText(fields.database), SQL_NTS,
                     AsSqlText(fields.login), SQL_NTS, AsSqlText(fields.pass),
                     SQL_NTS) == SQL_ERROR) {
        ReadDiagRecords(SQL_HANDLE_DBC, session.connection, request.diagRecords, outcome.diag);
        MaskPassword(outcome.diag, fields.pass, request.withholdShortPassword);
        outcome.step = ConnectStep::kConnect;
      }
    }
  }
  SecureWipe(&fields, sizeof fields);
}

void ReadDiagRecords(SQLSMALLINT handleType, SQLHANDLE handle, int max, DiagList& list) {
  list.count = 0;
  const int wanted = Bounded(max);
  while (list.count < wanted) {
    DiagRecord& record = list.records[list.count];
    const SQLRETURN rc =
        ReadDiagRecord(handleType, handle, static_cast<SQLSMALLINT>(list.count + 1), record);
    if (rc != SQL_SUCCESS && rc != SQL_SUCCESS_WITH_INFO) {
      break;
    }
    ++list.count;
  }
}

void KeepFirstRecord(const DiagList& list, DiagRecord& record) {
  if (list.count > 0) {
    record = list.records[0];
  } else {
    std::memset(&record, 0, sizeof record);
  }
}

int SQLConnectDb(const char* login, const char* pass, const char* database,
                 const char* /*schema*/) {
  const ConnectRequest request = {database, login, pass, 0, 1, false};
  ConnectOutcome outcome;
  ConnectDataSource(DbConnection, request, outcome);
  switch (outcome.step) {
    case ConnectStep::kConnected:
      return 0;
    case ConnectStep::kValueTooLong:
      std::printf("ERROR: %s ist laenger als %zu Zeichen\n", ConnectValueKey(outcome.tooLong),
                  kConnectFieldBytes - 1);
      return -1;
    case ConnectStep::kEnvironment:
    case ConnectStep::kConnectionHandle:
      return -1;
    case ConnectStep::kConnect:
      break;
  }
  // A refusal without any record prints the zero-filled record.
  KeepFirstRecord(outcome.diag, ConnectDiag);
  std::printf("Connect Error: SQLCode: %ld sqlState: %s Msg: %s\n",
              static_cast<long>(ConnectDiag.sqlCode), ConnectDiag.sqlState, ConnectDiag.msg);
  return -1;
}

SQLRETURN SQLReadDiag(SQLSMALLINT handleType, SQLHANDLE handle, DiagRecord& record) {
  return ReadDiagRecord(handleType, handle, 1, record);
}

int SQLDisconnectDb() {
  ReleaseSession(DbConnection);
  return 0;
}

}  // namespace valkoris
