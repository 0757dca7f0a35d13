/*
 * A scripted ODBC driver for the tests of valkoris. The unixODBC driver
 * manager loads it like any other driver (odbcinst.ini names the library).
 * A plan file decides how each call ends; a log file records what the
 * driver received, one line per call.
 *
 *   VALKORIS_TESTDRV_PLAN  path of the plan: "key=value" lines, '#' comments
 *   VALKORIS_TESTDRV_LOG   path of the log, appended to
 *
 * Plan keys (defaults in brackets):
 *   connect=success|info|error|error_nodiag          [success]
 *   exec=success|info|nodata|error|error_nodiag      [success]
 *   fetch=success|info|nodata|error|error_nodiag     [success]
 *   stmt_alloc=success|error                         [success]
 *   driver_env=success|error, driver_dbc=success|error
 *                    the driver's own environment and connection handles
 *   count=N          the value that a successful fetch delivers [0]
 *   STEP_native=N    native error code of STEP's record (STEP: connect,
 *                    exec, fetch)
 *   STEP_state=XXXXX SQL state of that record
 *   STEP_msg=TEXT    its message text
 *   STEP_msg_len=N   instead a generated message of N characters: the
 *                    digits 1234567890 over and over
 *   STEP_msg2=TEXT   a second record behind the first, same state and code
 *
 * Log lines (N is the number the driver gave the handle, counted from 1):
 *   SQLAllocHandle ENV|DBC|STMT #N     or "... -> error" when scripted so
 *   SQLConnect #N server=[..] user=[..] auth=[..]
 *   SQLExecDirect #N [statement text]
 *   SQLBindCol #N column=C type=T size=S
 *   SQLFetch #N
 *   SQLDisconnect #N
 *   SQLFreeHandle ENV|DBC|STMT #N
 *   release STMT #N    a statement still open when its connection ends
 *   other calls by name and main arguments, as the driver manager makes them
 *
 * The driver only needs to be as real as the driver manager demands; it
 * never calls its own exported functions, since inside a process that has
 * the driver manager loaded such calls could bind to the driver manager's
 * functions of the same names.
 */

#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <sql.h>
#include <sqlext.h>

#define TEXT_BYTES 256
#define MESSAGE_BYTES 8192
#define MAX_RECORDS 2

/* ---- plan ------------------------------------------------------------ */

enum Outcome { OUTCOME_SUCCESS, OUTCOME_INFO, OUTCOME_NODATA, OUTCOME_ERROR, OUTCOME_ERROR_NODIAG };

struct StepPlan {
  enum Outcome outcome;
  SQLINTEGER native;
  char state[6];
  char msg[MESSAGE_BYTES];
  char msg2[MESSAGE_BYTES];
};

static struct {
  int loaded;
  struct StepPlan connect, exec, fetch;
  int stmtAllocFails, envAllocFails, dbcAllocFails;
  SQLINTEGER count;
} Plan;

static void SetText(char* field, size_t size, const char* value) {
  snprintf(field, size, "%s", value);
}

static void FillGenerated(char* msg, long length) {
  long i;
  if (length < 0) length = 0;
  if (length > MESSAGE_BYTES - 1) length = MESSAGE_BYTES - 1;
  for (i = 0; i < length; ++i) msg[i] = (char)('0' + (i + 1) % 10);
  msg[length] = '\0';
}

static enum Outcome ParseOutcome(const char* value) {
  if (strcmp(value, "info") == 0) return OUTCOME_INFO;
  if (strcmp(value, "nodata") == 0) return OUTCOME_NODATA;
  if (strcmp(value, "error") == 0) return OUTCOME_ERROR;
  if (strcmp(value, "error_nodiag") == 0) return OUTCOME_ERROR_NODIAG;
  return OUTCOME_SUCCESS;
}

static void ApplyStep(struct StepPlan* step, const char* item, const char* value) {
  if (strcmp(item, "") == 0) {
    step->outcome = ParseOutcome(value);
  } else if (strcmp(item, "_native") == 0) {
    step->native = (SQLINTEGER)strtol(value, NULL, 10);
  } else if (strcmp(item, "_state") == 0) {
    SetText(step->state, sizeof step->state, value);
  } else if (strcmp(item, "_msg") == 0) {
    SetText(step->msg, sizeof step->msg, value);
  } else if (strcmp(item, "_msg_len") == 0) {
    FillGenerated(step->msg, strtol(value, NULL, 10));
  } else if (strcmp(item, "_msg2") == 0) {
    SetText(step->msg2, sizeof step->msg2, value);
  }
}

static void ApplyLine(char* line) {
  size_t end = strlen(line);
  char* eq;
  const char* value;
  while (end > 0 && (line[end - 1] == '\n' || line[end - 1] == '\r')) line[--end] = '\0';
  eq = strchr(line, '=');
  if (line[0] == '#' || eq == NULL) return;
  *eq = '\0';
  value = eq + 1;
  if (strncmp(line, "connect", 7) == 0) {
    ApplyStep(&Plan.connect, line + 7, value);
  } else if (strncmp(line, "exec", 4) == 0) {
    ApplyStep(&Plan.exec, line + 4, value);
  } else if (strncmp(line, "fetch", 5) == 0) {
    ApplyStep(&Plan.fetch, line + 5, value);
  } else if (strcmp(line, "stmt_alloc") == 0) {
    Plan.stmtAllocFails = strcmp(value, "error") == 0;
  } else if (strcmp(line, "driver_env") == 0) {
    Plan.envAllocFails = strcmp(value, "error") == 0;
  } else if (strcmp(line, "driver_dbc") == 0) {
    Plan.dbcAllocFails = strcmp(value, "error") == 0;
  } else if (strcmp(line, "count") == 0) {
    Plan.count = (SQLINTEGER)strtol(value, NULL, 10);
  }
}

static void DefaultStep(struct StepPlan* step, SQLINTEGER native, const char* state,
                        const char* msg) {
  memset(step, 0, sizeof *step);
  step->native = native;
  SetText(step->state, sizeof step->state, state);
  SetText(step->msg, sizeof step->msg, msg);
}

/* Read once per process: the driver manager loads the driver anew for each
 * connection, and a test runs one connection. */
static void LoadPlan(void) {
  static char line[MESSAGE_BYTES + TEXT_BYTES];
  const char* path;
  FILE* file;
  if (Plan.loaded) return;
  Plan.loaded = 1;
  DefaultStep(&Plan.connect, 1045, "28000", "[testdrv] connection refused");
  DefaultStep(&Plan.exec, -204, "42S02", "[testdrv] table not found");
  DefaultStep(&Plan.fetch, 30081, "HY000", "[testdrv] fetch failed");
  path = getenv("VALKORIS_TESTDRV_PLAN");
  if (path == NULL || (file = fopen(path, "r")) == NULL) return;
  while (fgets(line, sizeof line, file) != NULL) ApplyLine(line);
  fclose(file);
}

/* ---- log ------------------------------------------------------------- */

static void Log(const char* format, ...) {
  const char* path = getenv("VALKORIS_TESTDRV_LOG");
  FILE* file;
  va_list args;
  if (path == NULL || (file = fopen(path, "a")) == NULL) return;
  va_start(args, format);
  vfprintf(file, format, args);
  va_end(args);
  fputc('\n', file);
  fclose(file);
}

/* A text argument as the caller passed it: zero-terminated for SQL_NTS,
 * otherwise of the given length. */
static void TakeText(char* out, size_t size, const SQLCHAR* text, SQLINTEGER length) {
  size_t n;
  if (text == NULL) {
    SetText(out, size, "(null)");
    return;
  }
  n = length == SQL_NTS ? strlen((const char*)text) : (size_t)(length < 0 ? 0 : length);
  if (n > size - 1) n = size - 1;
  memcpy(out, text, n);
  out[n] = '\0';
}

/* ---- handles --------------------------------------------------------- */

struct DiagEntry {
  char state[6];
  SQLINTEGER native;
  char msg[MESSAGE_BYTES];
};

struct Handle {
  SQLSMALLINT type;
  int id;
  struct Handle* parent;
  struct Handle* nextStatement; /* statements of all connections, in a list */
  int recordCount;
  struct DiagEntry records[MAX_RECORDS];
  /* statement only */
  SQLSMALLINT boundType;
  SQLPOINTER boundTarget;
  SQLLEN* boundIndicator;
  int rowPending;
};

static int NextHandleId = 1;
static struct Handle* Statements;

static const char* TypeName(SQLSMALLINT type) {
  switch (type) {
    case SQL_HANDLE_ENV:
      return "ENV";
    case SQL_HANDLE_DBC:
      return "DBC";
    case SQL_HANDLE_STMT:
      return "STMT";
    case SQL_HANDLE_DESC:
      return "DESC";
  }
  return "?";
}

static struct Handle* AsHandle(SQLHANDLE handle) { return (struct Handle*)handle; }

static int IdOf(SQLHANDLE handle) { return handle != NULL ? AsHandle(handle)->id : 0; }

static void ClearDiag(struct Handle* h) {
  if (h != NULL) h->recordCount = 0;
}

static void PostRecord(struct Handle* h, const char* state, SQLINTEGER native, const char* msg) {
  struct DiagEntry* entry;
  if (h == NULL || h->recordCount >= MAX_RECORDS) return;
  entry = &h->records[h->recordCount++];
  SetText(entry->state, sizeof entry->state, state);
  entry->native = native;
  SetText(entry->msg, sizeof entry->msg, msg);
}

/* Ends a scripted call: posts the records that its outcome asks for and
 * returns the ODBC code of that outcome. */
static SQLRETURN Finish(struct Handle* h, const struct StepPlan* step) {
  switch (step->outcome) {
    case OUTCOME_SUCCESS:
      return SQL_SUCCESS;
    case OUTCOME_INFO:
      PostRecord(h, "01000", 0, "[testdrv] general warning");
      return SQL_SUCCESS_WITH_INFO;
    case OUTCOME_NODATA:
      return SQL_NO_DATA;
    case OUTCOME_ERROR:
      PostRecord(h, step->state, step->native, step->msg);
      if (step->msg2[0] != '\0') PostRecord(h, step->state, step->native, step->msg2);
      return SQL_ERROR;
    case OUTCOME_ERROR_NODIAG:
      return SQL_ERROR;
  }
  return SQL_ERROR;
}

static void UnlinkStatement(struct Handle* statement) {
  struct Handle** link = &Statements;
  while (*link != NULL && *link != statement) link = &(*link)->nextStatement;
  if (*link != NULL) *link = statement->nextStatement;
}

SQLRETURN SQL_API SQLAllocHandle(SQLSMALLINT type, SQLHANDLE input, SQLHANDLE* output) {
  struct Handle* h;
  LoadPlan();
  if (output == NULL) return SQL_ERROR;
  *output = SQL_NULL_HANDLE;
  ClearDiag(AsHandle(input));
  if ((type == SQL_HANDLE_ENV && Plan.envAllocFails) ||
      (type == SQL_HANDLE_DBC && Plan.dbcAllocFails)) {
    Log("SQLAllocHandle %s -> error", TypeName(type));
    return SQL_ERROR;
  }
  if (type == SQL_HANDLE_STMT && Plan.stmtAllocFails) {
    Log("SQLAllocHandle %s -> error", TypeName(type));
    PostRecord(AsHandle(input), "HY001", 0, "[testdrv] no statement handle");
    return SQL_ERROR;
  }
  h = (struct Handle*)calloc(1, sizeof *h);
  if (h == NULL) return SQL_ERROR;
  h->type = type;
  h->id = NextHandleId++;
  h->parent = AsHandle(input);
  if (type == SQL_HANDLE_STMT) {
    h->nextStatement = Statements;
    Statements = h;
  }
  *output = h;
  Log("SQLAllocHandle %s #%d", TypeName(type), h->id);
  return SQL_SUCCESS;
}

SQLRETURN SQL_API SQLFreeHandle(SQLSMALLINT type, SQLHANDLE handle) {
  struct Handle* h = AsHandle(handle);
  if (h == NULL) return SQL_INVALID_HANDLE;
  Log("SQLFreeHandle %s #%d", TypeName(type), h->id);
  if (h->type == SQL_HANDLE_STMT) UnlinkStatement(h);
  free(h);
  return SQL_SUCCESS;
}

SQLRETURN SQL_API SQLSetEnvAttr(SQLHENV environment, SQLINTEGER attribute, SQLPOINTER value,
                                SQLINTEGER length) {
  Log("SQLSetEnvAttr #%d attribute=%ld value=%ld length=%ld", IdOf(environment), (long)attribute,
      (long)(SQLLEN)value, (long)length);
  ClearDiag(AsHandle(environment));
  return SQL_SUCCESS;
}

SQLRETURN SQL_API SQLGetEnvAttr(SQLHENV environment, SQLINTEGER attribute, SQLPOINTER value,
                                SQLINTEGER size, SQLINTEGER* length) {
  (void)size;
  Log("SQLGetEnvAttr #%d attribute=%ld", IdOf(environment), (long)attribute);
  if (value != NULL) *(SQLINTEGER*)value = attribute == SQL_ATTR_ODBC_VERSION ? SQL_OV_ODBC3 : 0;
  if (length != NULL) *length = sizeof(SQLINTEGER);
  return SQL_SUCCESS;
}

/* The driver manager asks for the four descriptors of a new statement; the
 * driver has none of its own, and a null handle makes the driver manager
 * keep its own. */
SQLRETURN SQL_API SQLGetStmtAttr(SQLHSTMT statement, SQLINTEGER attribute, SQLPOINTER value,
                                 SQLINTEGER size, SQLINTEGER* length) {
  (void)size;
  Log("SQLGetStmtAttr #%d attribute=%ld", IdOf(statement), (long)attribute);
  if (value != NULL) *(SQLPOINTER*)value = NULL;
  if (length != NULL) *length = sizeof(SQLPOINTER);
  return SQL_SUCCESS;
}

SQLRETURN SQL_API SQLConnect(SQLHDBC connection, SQLCHAR* server, SQLSMALLINT serverLength,
                             SQLCHAR* user, SQLSMALLINT userLength, SQLCHAR* auth,
                             SQLSMALLINT authLength) {
  char serverText[TEXT_BYTES], userText[TEXT_BYTES], authText[TEXT_BYTES];
  struct Handle* h = AsHandle(connection);
  TakeText(serverText, sizeof serverText, server, serverLength);
  TakeText(userText, sizeof userText, user, userLength);
  TakeText(authText, sizeof authText, auth, authLength);
  Log("SQLConnect #%d server=[%s] user=[%s] auth=[%s]", IdOf(connection), serverText, userText,
      authText);
  ClearDiag(h);
  return Finish(h, &Plan.connect);
}

/* Ends the connection and, as ODBC asks of a driver, every statement still
 * allocated on it. */
SQLRETURN SQL_API SQLDisconnect(SQLHDBC connection) {
  struct Handle* h = AsHandle(connection);
  struct Handle** link = &Statements;
  Log("SQLDisconnect #%d", IdOf(connection));
  ClearDiag(h);
  while (*link != NULL) {
    struct Handle* statement = *link;
    if (statement->parent == h) {
      Log("release STMT #%d", statement->id);
      *link = statement->nextStatement;
      free(statement);
    } else {
      link = &statement->nextStatement;
    }
  }
  return SQL_SUCCESS;
}

SQLRETURN SQL_API SQLExecDirect(SQLHSTMT statement, SQLCHAR* text, SQLINTEGER length) {
  char statementText[TEXT_BYTES];
  struct Handle* h = AsHandle(statement);
  SQLRETURN rc;
  TakeText(statementText, sizeof statementText, text, length);
  Log("SQLExecDirect #%d [%s]", IdOf(statement), statementText);
  ClearDiag(h);
  rc = Finish(h, &Plan.exec);
  h->rowPending = SQL_SUCCEEDED(rc);
  return rc;
}

SQLRETURN SQL_API SQLBindCol(SQLHSTMT statement, SQLUSMALLINT column, SQLSMALLINT type,
                             SQLPOINTER target, SQLLEN size, SQLLEN* indicator) {
  struct Handle* h = AsHandle(statement);
  Log("SQLBindCol #%d column=%u type=%d size=%ld", IdOf(statement), (unsigned)column, type,
      (long)size);
  ClearDiag(h);
  h->boundType = type;
  h->boundTarget = target;
  h->boundIndicator = indicator;
  return SQL_SUCCESS;
}

/* Delivers the one row of the count into a bound SQL_C_SLONG column. */
SQLRETURN SQL_API SQLFetch(SQLHSTMT statement) {
  struct Handle* h = AsHandle(statement);
  SQLRETURN rc;
  Log("SQLFetch #%d", IdOf(statement));
  ClearDiag(h);
  rc = Finish(h, &Plan.fetch);
  if (!SQL_SUCCEEDED(rc)) return rc;
  if (!h->rowPending) return SQL_NO_DATA;
  h->rowPending = 0;
  if (h->boundTarget != NULL && h->boundType == SQL_C_SLONG) {
    memcpy(h->boundTarget, &Plan.count, sizeof Plan.count);
  }
  if (h->boundIndicator != NULL) *h->boundIndicator = sizeof Plan.count;
  return rc;
}

SQLRETURN SQL_API SQLGetDiagRec(SQLSMALLINT type, SQLHANDLE handle, SQLSMALLINT record,
                                SQLCHAR* state, SQLINTEGER* native, SQLCHAR* msg, SQLSMALLINT size,
                                SQLSMALLINT* length) {
  struct Handle* h = AsHandle(handle);
  const struct DiagEntry* entry;
  size_t full;
  Log("SQLGetDiagRec %s #%d record=%d size=%d", TypeName(type), IdOf(handle), record, size);
  if (h == NULL) return SQL_INVALID_HANDLE;
  if (record < 1 || size < 0) return SQL_ERROR;
  if (record > h->recordCount) return SQL_NO_DATA;
  entry = &h->records[record - 1];
  if (state != NULL) memcpy(state, entry->state, sizeof entry->state);
  if (native != NULL) *native = entry->native;
  full = strlen(entry->msg);
  if (length != NULL) *length = (SQLSMALLINT)full;
  if (msg != NULL && size > 0) {
    const size_t n = full < (size_t)size ? full : (size_t)size - 1;
    memcpy(msg, entry->msg, n);
    msg[n] = '\0';
  }
  return msg != NULL && full >= (size_t)size ? SQL_SUCCESS_WITH_INFO : SQL_SUCCESS;
}

/* Never called by the driver manager in these tests, but without it the
 * driver manager does not hand a statement's records to the application
 * (it reports a record of its own instead). */
SQLRETURN SQL_API SQLGetDiagField(SQLSMALLINT type, SQLHANDLE handle, SQLSMALLINT record,
                                  SQLSMALLINT field, SQLPOINTER value, SQLSMALLINT size,
                                  SQLSMALLINT* length) {
  struct Handle* h = AsHandle(handle);
  (void)size;
  (void)length;
  Log("SQLGetDiagField %s #%d record=%d field=%d", TypeName(type), IdOf(handle), record, field);
  if (h == NULL) return SQL_INVALID_HANDLE;
  if (record == 0) {
    if (field != SQL_DIAG_NUMBER) return SQL_ERROR;
    if (value != NULL) *(SQLINTEGER*)value = h->recordCount;
    return SQL_SUCCESS;
  }
  if (record > h->recordCount) return SQL_NO_DATA;
  switch (field) {
    case SQL_DIAG_NATIVE:
      if (value != NULL) *(SQLINTEGER*)value = h->records[record - 1].native;
      return SQL_SUCCESS;
    case SQL_DIAG_ROW_NUMBER:
      if (value != NULL) *(SQLLEN*)value = SQL_ROW_NUMBER_UNKNOWN;
      return SQL_SUCCESS;
    case SQL_DIAG_COLUMN_NUMBER:
      if (value != NULL) *(SQLINTEGER*)value = SQL_COLUMN_NUMBER_UNKNOWN;
      return SQL_SUCCESS;
  }
  return SQL_ERROR;
}
