/*
 * A small ODBC application for the driver's own tests: it makes the calls
 * named on its command line, in order, through the unixODBC driver manager
 * and prints each call's return code and every diagnostic record after it.
 *
 *   odbc_probe DSN STEP...
 *
 *   setconn=ATTR,VALUE  SQLSetConnectAttr with an integer value
 *   getconn=ATTR        SQLGetConnectAttr, prints the integer value
 *   connect             SQLConnect(DSN, "probe", "probe")
 *   alloc               SQLAllocHandle(STMT)
 *   setstmt=ATTR,VALUE  SQLSetStmtAttr with an integer value
 *   getstmt=ATTR        SQLGetStmtAttr, prints the integer value
 *   exec                SQLExecDirect of the count
 *   fetch               SQLBindCol and SQLFetch, prints the count
 *   disconnect          SQLDisconnect
 *
 * Output: "STEP rc=N" (and " value=V"), then one line per record:
 * "  [K] STATE NATIVE MESSAGE". Exit status 0, or 2 for a bad step.
 *
 * SIGUSR1 is caught and does nothing, without SA_RESTART, so that a test can
 * interrupt the driver's waits the way a supervising program's timers and
 * child signals do.
 */

#define _POSIX_C_SOURCE 200809L

#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <sql.h>
#include <sqlext.h>

static SQLHENV Environment = SQL_NULL_HENV;
static SQLHDBC Connection = SQL_NULL_HDBC;
static SQLHSTMT Statement = SQL_NULL_HSTMT;

/* Every record of the handle, until the driver manager says there is none. */
static void PrintRecords(SQLSMALLINT type, SQLHANDLE handle) {
  SQLSMALLINT record;
  for (record = 1; record <= 20; ++record) {
    SQLCHAR state[6] = "";
    SQLCHAR msg[1024] = "";
    SQLINTEGER native = 0;
    SQLSMALLINT length = 0;
    const SQLRETURN rc =
        SQLGetDiagRec(type, handle, record, state, &native, msg, (SQLSMALLINT)sizeof msg, &length);
    if (!SQL_SUCCEEDED(rc)) return;
    printf("  [%d] %s %ld %s\n", record, (const char*)state, (long)native, (const char*)msg);
  }
}

static int ParseAttribute(const char* text, SQLINTEGER* attribute, SQLULEN* value) {
  char* end;
  *attribute = (SQLINTEGER)strtol(text, &end, 10);
  if (value == NULL) return end != text && *end == '\0';
  if (end == text || *end != ',') return 0;
  text = end + 1;
  *value = (SQLULEN)strtoul(text, &end, 10);
  return end != text && *end == '\0';
}

static int Run(const char* dsn, const char* step) {
  SQLRETURN rc;
  SQLSMALLINT type = SQL_HANDLE_STMT;
  SQLHANDLE handle = Statement;
  SQLINTEGER attribute;
  SQLULEN value = 0;
  SQLINTEGER count = -1;
  SQLLEN indicator = 0;
  int printValue = 0;
  if (strncmp(step, "setconn=", 8) == 0 && ParseAttribute(step + 8, &attribute, &value)) {
    rc = SQLSetConnectAttr(Connection, attribute, (SQLPOINTER)value, SQL_IS_UINTEGER);
    type = SQL_HANDLE_DBC;
    handle = Connection;
  } else if (strncmp(step, "getconn=", 8) == 0 && ParseAttribute(step + 8, &attribute, NULL)) {
    SQLUINTEGER number = 0;
    rc = SQLGetConnectAttr(Connection, attribute, &number, SQL_IS_UINTEGER, NULL);
    value = number;
    printValue = 1;
    type = SQL_HANDLE_DBC;
    handle = Connection;
  } else if (strcmp(step, "connect") == 0) {
    rc = SQLConnect(Connection, (SQLCHAR*)dsn, SQL_NTS, (SQLCHAR*)"probe", SQL_NTS,
                    (SQLCHAR*)"probe", SQL_NTS);
    type = SQL_HANDLE_DBC;
    handle = Connection;
  } else if (strcmp(step, "alloc") == 0) {
    rc = SQLAllocHandle(SQL_HANDLE_STMT, Connection, &Statement);
    type = SQL_HANDLE_DBC;
    handle = Connection;
  } else if (strncmp(step, "setstmt=", 8) == 0 && ParseAttribute(step + 8, &attribute, &value)) {
    rc = SQLSetStmtAttr(Statement, attribute, (SQLPOINTER)value, SQL_IS_UINTEGER);
  } else if (strncmp(step, "getstmt=", 8) == 0 && ParseAttribute(step + 8, &attribute, NULL)) {
    rc = SQLGetStmtAttr(Statement, attribute, &value, SQL_IS_UINTEGER, NULL);
    printValue = 1;
  } else if (strcmp(step, "exec") == 0) {
    rc = SQLExecDirect(Statement, (SQLCHAR*)"SELECT COUNT(*) FROM RODERADI.KRS112MND", SQL_NTS);
  } else if (strcmp(step, "fetch") == 0) {
    SQLBindCol(Statement, 1, SQL_C_SLONG, &count, sizeof count, &indicator);
    rc = SQLFetch(Statement);
    if (SQL_SUCCEEDED(rc)) {
      value = (SQLULEN)count;
      printValue = 1;
    }
  } else if (strcmp(step, "disconnect") == 0) {
    rc = SQLDisconnect(Connection);
    Statement = SQL_NULL_HSTMT; /* the driver manager freed it */
    type = SQL_HANDLE_DBC;
    handle = Connection;
  } else {
    fprintf(stderr, "odbc_probe: unknown step %s\n", step);
    return 0;
  }
  printf("%s rc=%d", step, (int)rc);
  if (printValue) printf(" value=%lu", (unsigned long)value);
  printf("\n");
  PrintRecords(type, handle);
  fflush(stdout);
  return 1;
}

static void IgnoreSignal(int number) { (void)number; }

int main(int argc, char** argv) {
  struct sigaction action;
  int i;
  memset(&action, 0, sizeof action);
  action.sa_handler = IgnoreSignal;
  sigemptyset(&action.sa_mask);
  sigaction(SIGUSR1, &action, NULL);
  if (argc < 2) {
    fprintf(stderr, "usage: odbc_probe DSN STEP...\n");
    return 2;
  }
  if (!SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &Environment)) ||
      !SQL_SUCCEEDED(SQLSetEnvAttr(Environment, SQL_ATTR_ODBC_VERSION, (SQLPOINTER)SQL_OV_ODBC3,
                                   SQL_IS_INTEGER)) ||
      !SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_DBC, Environment, &Connection))) {
    fprintf(stderr, "odbc_probe: no ODBC handles\n");
    return 2;
  }
  for (i = 2; i < argc; ++i) {
    if (!Run(argv[1], argv[i])) return 2;
  }
  if (Statement != SQL_NULL_HSTMT) SQLFreeHandle(SQL_HANDLE_STMT, Statement);
  SQLDisconnect(Connection);
  SQLFreeHandle(SQL_HANDLE_DBC, Connection);
  SQLFreeHandle(SQL_HANDLE_ENV, Environment);
  return 0;
}
