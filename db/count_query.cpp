#include "db/count_query.h"

#include <cstdio>

#include "common/bounded_copy.h"
#include "db/db_connection.h"

namespace valkoris {

namespace {

constexpr const char kCountStatement[] = "SELECT COUNT(*) FROM RODERADI.KRS112MND";

char StatementText[sizeof kCountStatement];
// The bound column outlives the call together with its statement, which is
// released only with the connection, so it is not a local of the call.
SQLINTEGER CountValue;
SQLLEN CountIndicator;

// A failure that carries no native code must not read as success.
int FailureCode(const DiagRecord& diag) { return diag.sqlCode != 0 ? diag.sqlCode : -1; }

}  // namespace

int SQLCountKrs112Mnd(std::int32_t* count) {
  SQLHSTMT statement = SQL_NULL_HSTMT;
  if (SQLAllocHandle(SQL_HANDLE_STMT, DbConnection.connection, &statement) == SQL_ERROR) {
    std::printf("Fehler bei der Allokierung des DB-Statementhandles\n");
    return -1;
  }
  CopyBounded(StatementText, sizeof StatementText, kCountStatement);
  if (SQLExecDirect(statement, reinterpret_cast<SQLCHAR*>(StatementText), SQL_NTS) == SQL_ERROR) {
    SQLReadDiag(SQL_HANDLE_STMT, statement, StatementDiag);
    SQLFreeHandle(SQL_HANDLE_STMT, statement);
    statement = SQL_NULL_HSTMT;
    std::printf("Fehler bei der Statementausfuehrung SQLCountKrs112Mnd. ");
    std::printf(" sqlcode: %i\n", static_cast<int>(StatementDiag.sqlCode));
    return FailureCode(StatementDiag);
  }
  CountValue = 0;
  SQLBindCol(statement, 1, SQL_C_SLONG, &CountValue, sizeof CountValue, &CountIndicator);
  const SQLRETURN fetched = SQLFetch(statement);
  if (fetched == SQL_SUCCESS || fetched == SQL_SUCCESS_WITH_INFO) {
    *count = CountValue;
    return 0;
  }
  if (fetched == SQL_ERROR) {
    SQLReadDiag(SQL_HANDLE_STMT, statement, StatementDiag);
    return FailureCode(StatementDiag);
  }
  return fetched;
}

}  // namespace valkoris
