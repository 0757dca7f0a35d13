/*
 * The baseline of the whole-process comparison: the least a program needs
 * to do the check's database job. It connects through the driver manager
 * with a data source name, user and password, counts the client table with
 * the same statement, prints the number and disconnects. No configuration
 * file, no decryption, no banner.
 *
 *   BARE_DSN=name BARE_USER=user BARE_PASSWORD=secret bare_count
 *
 * The three values come from the environment (never from the command line,
 * where every user could read the password). Without them the program only
 * says so and ends with status 2: that run is its start-up. Status 0 when
 * counted, 1 when the connection or the count failed.
 */
#include <stdio.h>
#include <stdlib.h>

#include <sql.h>
#include <sqlext.h>

static int Fail(const char* what, SQLSMALLINT type, SQLHANDLE handle) {
  SQLCHAR state[6] = "";
  SQLCHAR text[512] = "";
  SQLINTEGER native = 0;
  SQLSMALLINT length = 0;
  SQLGetDiagRec(type, handle, 1, state, &native, text, (SQLSMALLINT)sizeof text, &length);
  printf("%s failed: %s %ld %s\n", what, (const char*)state, (long)native, (const char*)text);
  return 1;
}

int main(void) {
  char* dsn = getenv("BARE_DSN");
  char* user = getenv("BARE_USER");
  char* password = getenv("BARE_PASSWORD");
  if (dsn == NULL || user == NULL || password == NULL) {
    puts("bare_count: set BARE_DSN, BARE_USER and BARE_PASSWORD");
    return 2;
  }

  SQLHENV env = SQL_NULL_HENV;
  SQLHDBC dbc = SQL_NULL_HDBC;
  SQLHSTMT stmt = SQL_NULL_HSTMT;
  if (!SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env))) {
    puts("no environment handle");
    return 1;
  }
  SQLSetEnvAttr(env, SQL_ATTR_ODBC_VERSION, (SQLPOINTER)SQL_OV_ODBC3, 0);
  if (!SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_DBC, env, &dbc))) {
    return Fail("SQLAllocHandle", SQL_HANDLE_ENV, env);
  }
  if (!SQL_SUCCEEDED(SQLConnect(dbc, (SQLCHAR*)dsn, SQL_NTS, (SQLCHAR*)user, SQL_NTS,
                                (SQLCHAR*)password, SQL_NTS))) {
    return Fail("SQLConnect", SQL_HANDLE_DBC, dbc);
  }
  if (!SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_STMT, dbc, &stmt))) {
    return Fail("SQLAllocHandle", SQL_HANDLE_DBC, dbc);
  }
  if (!SQL_SUCCEEDED(
          SQLExecDirect(stmt, (SQLCHAR*)"SELECT COUNT(*) FROM RODERADI.KRS112MND", SQL_NTS))) {
    return Fail("SQLExecDirect", SQL_HANDLE_STMT, stmt);
  }
  SQLINTEGER count = 0;
  SQLLEN indicator = 0;
  SQLBindCol(stmt, 1, SQL_C_SLONG, &count, sizeof count, &indicator);
  if (!SQL_SUCCEEDED(SQLFetch(stmt))) {
    return Fail("SQLFetch", SQL_HANDLE_STMT, stmt);
  }
  printf("%ld\n", (long)count);

  SQLDisconnect(dbc);
  SQLFreeHandle(SQL_HANDLE_DBC, dbc);
  SQLFreeHandle(SQL_HANDLE_ENV, env);
  return 0;
}
