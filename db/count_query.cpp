#include "db/count_query.h"

#include <cstdio>

#include "common/bounded_copy.h"

namespace valkoris {

const char kCountStatement[] = "SELECT COUNT(*) FROM RODERADI.KRS112MND";

namespace {

char StatementText[sizeof kCountStatement];

// The first record of a failed statement, as the valkoris run keeps it.
DiagRecord StatementDiag;

// A failure that carries no native code must not read as success.
int FailureCode(const DiagList& diag) {
  const std::int32_t code = diag.count > 0 ? diag.records[0].sqlCode : 0;
  return code != 0 ? code : -1;
}

}  // namespace

void CountClients(const OdbcSession& session, const CountRequest& request, CountOutcome& outcome) {
  outcome.step = CountStep::kCounted;
  outcome.result = 0;
  outcome.count = 0;
  outcome.diag.count = 0;
  SQLHSTMT statement = SQL_NULL_HSTMT;
  if (SQLAllocHandle(SQL_HANDLE_STMT, session.connection, &statement) == SQL_ERROR) {
    outcome.step = CountStep::kStatementHandle;
    outcome.result = -1;
    return;
  }
  if (request.queryTimeoutSeconds > 0) {
    SQLSetStmtAttr(statement, SQL_ATTR_QUERY_TIMEOUT,
                   reinterpret_cast<SQLPOINTER>(static_cast<SQLULEN>(request.queryTimeoutSeconds)),
                   SQL_IS_UINTEGER);
  }
  CopyBounded(StatementText, sizeof StatementText, kCountStatement);
  if (SQLExecDirect(statement, reinterpret_cast<SQLCHAR*>(StatementText), SQL_NTS) == SQL_ERROR) {
    ReadDiagRecords(SQL_HANDLE_STMT, statement, request.diagRecords, outcome.diag);
    SQLFreeHandle(SQL_HANDLE_STMT, statement);
    outcome.step = CountStep::kExecute;
    outcome.result = FailureCode(outcome.diag);
    return;
  }
  // The column stays bound to these locals after the call, while the
  // statement waits for its release with the connection. A driver writes a
  // bound column only when a row is fetched, and the one fetch is below;
  // so the binding is not undone, which would be one more driver call.
  SQLINTEGER countValue = 0;
  SQLLEN countIndicator = 0;
  SQLBindCol(statement, 1, SQL_C_SLONG, &countValue, sizeof countValue, &countIndicator);
  const SQLRETURN fetched = SQLFetch(statement);
  if (fetched == SQL_SUCCESS || fetched == SQL_SUCCESS_WITH_INFO) {
    outcome.count = countValue;
    return;
  }
  if (fetched == SQL_ERROR) {
    ReadDiagRecords(SQL_HANDLE_STMT, statement, request.diagRecords, outcome.diag);
    outcome.step = CountStep::kFetch;
    outcome.result = FailureCode(outcome.diag);
    return;
  }
  outcome.step = CountStep::kFetchReturn;
  outcome.result = fetched;
}

int SQLCountKrs112Mnd(std::int32_t* count) {
  const CountRequest request = {0, 1};
  CountOutcome outcome;
  CountClients(DbConnection, request, outcome);
  switch (outcome.step) {
    case CountStep::kCounted:
      *count = outcome.count;
      break;
    case CountStep::kStatementHandle:
      std::printf("Fehler bei der Allokierung des DB-Statementhandles\n");
      break;
    case CountStep::kExecute:
      KeepFirstRecord(outcome.diag, StatementDiag);
      std::printf("Fehler bei der Statementausfuehrung SQLCountKrs112Mnd. ");
      std::printf(" sqlcode: %i\n", static_cast<int>(StatementDiag.sqlCode));
      break;
    case CountStep::kFetch:
      KeepFirstRecord(outcome.diag, StatementDiag);
      break;
    case CountStep::kFetchReturn:
      // No diagnostics are read: StatementDiag stays as it was.
      break;
  }
  return outcome.result;
}

}  // namespace valkoris
