/*
 * A scripted ODBC driver for the tests of valkoris. The unixODBC driver
 * manager loads it like any other driver (odbcinst.ini names the library);
 * a plan file decides how each call ends, and a log file records what the
 * driver received, one line per call.
 *
 *   VALKORIS_TESTDRV_PLAN  path of the plan: "key=value" lines, '#' comments
 *   VALKORIS_TESTDRV_LOG   path of the log, appended to
 *
 * Plan keys (absent keys take the default in brackets):
 *   connect=success|info|error|error_nodiag           [success]
 *   exec=success|info|error|error_nodiag              [success]
 *   fetch=success|info|nodata|error|error_nodiag      [success]
 *   stmt_alloc=success|error                          [success]
 *   driver_env=success|error, driver_dbc=success|error  the driver's own
 *       environment and connection allocation         [success]
 *   count=N          the value that the fetch delivers  [0]
 *   connect_native, exec_native, fetch_native = native error code
 *   connect_state, exec_state, fetch_state = five-character SQL state
 *   connect_msg, exec_msg, fetch_msg = message text of the record
 *   connect_msg_len, ... = N: the message is N generated characters instead
 *   connect_msg2, ... = text of a second record behind the first
 */

#include <ctype.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <sql.h>
#include <sqlext.h>

#define PLAN_VALUE_BYTES 256
#define MESSAGE_BYTES 8192
#define MAX_RECORDS 2

/* ---- plan ------------------------------------------------------------ */

enum { OUTCOME_SUCCESS, OUTCOME_INFO, OUTCOME_ERROR, OUTCOME_ERROR_NODIAG, OUTCOME_NODATA };

struct StepPlan {
  int outcome;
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

static void FillGenerated(char* msg, long length) {
  /* Digits that name their own position: "000000001-...", so a cut shows
   * where it happened. */
  long i;
  if (length < 0) length = 0;
  if (length > MESSAGE_BYTES - 1) length = MESSAGE_BYTES - 1;
  for (i = 0; i < length; ++i) msg[i] = (char)('0' + (i + 1) % 10);
  msg[length] = '\0';
}

static int ParseOutcome(const char* value) {
  if (strcmp(value, "info") == 0) return OUTCOME_INFO;
  if (strcmp(value, "error") == 0) return OUTCOME_ERROR;
  if (strcmp(value, "error_nodiag") == 0) return OUTCOME_ERROR_NODIAG;
  if (strcmp(value, "nodata") == 0) return OUTCOME_NODATA;
  return OUTCOME_SUCCESS;
}

static void SetText(char* field, size_t size, const char* value) {
  snprintf(field, size, "%s", value);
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

static void DefaultStep(struct StepPlan* step, SQLINTEGER native, const char* state,
                        const char* msg) {
  memset(step, 0, sizeof *step);
  step->native = native;
  SetText(step->state, sizeof step->state, state);
  SetText(step->msg, sizeof step->msg, msg);
}

static void ApplyLine(char* line) {
  char* eq = strchr(line, '=');
  size_t end = strlen(line);
  const char* key = line;
  const char* value;
  while (end > 0 && (line[end - 1] == '\n' || line[end - 1] == '\r')) line[--end] = '\0';
  if (line[0] == '#' || eq == NULL) return;
  *eq = '\0';
  value = eq + 1;
  if (strncmp(key, "connect", 7) == 0) {
    ApplyStep(&Plan.connect, key + 7, value);
  } else if (strncmp(key, "exec", 4) == 0) {
    ApplyStep(&Plan.exec, key + 4, value);
  } else if (strncmp(key, "fetch", 5) == 0) {
    ApplyStep(&Plan.fetch, key + 5, value);
  } else if (strcmp(key, "stmt_alloc") == 0) {
    Plan.stmtAllocFails = strcmp(value, "error") == 0;
  } else if (strcmp(key, "driver_env") == 0) {
    Plan.envAllocFails = strcmp(value, "error") == 0;
  } else if (strcmp(key, "driver_dbc") == 0) {
    Plan.dbcAllocFails = strcmp(value, "error") == 0;
  } else if (strcmp(key, "count") == 0) {
    Plan.count = (SQLINTEGER)strtol(value, NULL, 10);
  }
}

static void LoadPlan(void) {
  const char* path;
  FILE* file;
  char line[MESSAGE_BYTES + PLAN_VALUE_BYTES];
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
  int recordCount;
  struct DiagEntry records[MAX_RECORDS];
  /* statement only */
  SQLSMALLINT boundType;
  SQLPOINTER boundTarget;
  SQLLEN* boundIndicator;
  int rowsLeft;
};

static int NextHandleId = 1;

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

static void ClearDiag(struct Handle* h) {
  if (h != NULL) h->recordCount = 0;
}

static void PostRecord(struct Handle* h, const char* state, SQLINTEGER native, const char* msg) {
  struct DiagEntry* entry;
  if (h->recordCount >= MAX_RECORDS) return;
  entry = &h->records[h->recordCount++];
  SetText(entry->state, sizeof entry->state, state);
  entry->native = native;
  SetText(entry->msg, sizeof entry->msg, msg);
}

/* Ends a scripted call: posts the records its outcome asks for and returns
 * the ODBC code of that outcome. */
static SQLRETURN Finish(struct Handle* h, const struct StepPlan* step) {
  switch (step->outcome) {
    case OUTCOME_INFO:
      PostRecord(h, "01000", 0, "[testdrv] general warning");
      return SQL_SUCCESS_WITH_INFO;
    case OUTCOME_ERROR:
      PostRecord(h, step->state, step->native, step->msg);
      if (step->msg2[0] != '\0') PostRecord(h, step->state, step->native, step->msg2);
      return SQL_ERROR;
    case OUTCOME_ERROR_NODIAG:
      return SQL_ERROR;
    case OUTCOME_NODATA:
      return SQL_NO_DATA;
  }
  return SQL_SUCCESS;
}

SQLRETURN SQL_API SQLAllocHandle(SQLSMALLINT type, SQLHANDLE input, SQLHANDLE* output) {
  struct Handle* h;
  LoadPlan();
  Log("SQLAllocHandle %s", TypeName(type));
  if (output == NULL) return SQL_ERROR;
  *output = SQL_NULL_HANDLE;
  ClearDiag(AsHandle(input));
  if ((type == SQL_HANDLE_ENV && Plan.envAllocFails) ||
      (type == SQL_HANDLE_DBC && Plan.dbcAllocFails)) {
    return SQL_ERROR;
  }
  if (type == SQL_HANDLE_STMT && Plan.stmtAllocFails) {
    PostRecord(AsHandle(input), "HY001", 0, "[testdrv] no statement handle");
    return SQL_ERROR;
  }
  h = (struct Handle*)calloc(1, sizeof *h);
  if (h == NULL) return SQL_ERROR;
  h->type = type;
  h->id = NextHandleId++;
  h->parent = AsHandle(input);
  *output = h;
  Log("  -> %s #%d", TypeName(type), h->id);
  return SQL_SUCCESS;
}

SQLRETURN SQL_API SQLFreeHandle(SQLSMALLINT type, SQLHANDLE handle) {
  struct Handle* h = AsHandle(handle);
  if (h == NULL) return SQL_INVALID_HANDLE;
  Log("SQLFreeHandle %s #%d", TypeName(type), h->id);
  free(h);
  return SQL_SUCCESS;
}

SQLRETURN SQL_API SQLFreeStmt(SQLHSTMT statement, SQLUSMALLINT option) {
  struct Handle* h = AsHandle(statement);
  if (h == NULL) return SQL_INVALID_HANDLE;
  Log("SQLFreeStmt #%d option=%u", h->id, (unsigned)option);
  if (option == SQL_DROP) {
    free(h);
  } else if (option == SQL_UNBIND) {
    h->boundTarget = NULL;
  } else if (option == SQL_CLOSE) {
    h->rowsLeft = 0;
  }
  return SQL_SUCCESS;
}

SQLRETURN SQL_API SQLSetEnvAttr(SQLHENV environment, SQLINTEGER attribute, SQLPOINTER value,
                                SQLINTEGER length) {
  Log("SQLSetEnvAttr %ld %ld %ld", (long)attribute, (long)(SQLLEN)value, (long)length);
  ClearDiag(AsHandle(environment));
  return SQL_SUCCESS;
}

SQLRETURN SQL_API SQLGetEnvAttr(SQLHENV environment, SQLINTEGER attribute, SQLPOINTER value,
                                SQLINTEGER size, SQLINTEGER* length) {
  (void)environment;
  (void)size;
  Log("SQLGetEnvAttr %ld", (long)attribute);
  if (value != NULL) *(SQLINTEGER*)value = attribute == SQL_ATTR_ODBC_VERSION ? SQL_OV_ODBC3 : 0;
  if (length != NULL) *length = sizeof(SQLINTEGER);
  return SQL_SUCCESS;
}

SQLRETURN SQL_API SQLSetConnectAttr(SQLHDBC connection, SQLINTEGER attribute, SQLPOINTER value,
                                    SQLINTEGER length) {
  (void)value;
  Log("SQLSetConnectAttr %ld length=%ld", (long)attribute, (long)length);
  ClearDiag(AsHandle(connection));
  return SQL_SUCCESS;
}

SQLRETURN SQL_API SQLGetConnectAttr(SQLHDBC connection, SQLINTEGER attribute, SQLPOINTER value,
                                    SQLINTEGER size, SQLINTEGER* length) {
  (void)connection;
  (void)size;
  Log("SQLGetConnectAttr %ld", (long)attribute);
  if (value != NULL) *(SQLUINTEGER*)value = 0;
  if (length != NULL) *length = sizeof(SQLUINTEGER);
  return SQL_SUCCESS;
}

SQLRETURN SQL_API SQLSetStmtAttr(SQLHSTMT statement, SQLINTEGER attribute, SQLPOINTER value,
                                 SQLINTEGER length) {
  (void)value;
  Log("SQLSetStmtAttr %ld length=%ld", (long)attribute, (long)length);
  ClearDiag(AsHandle(statement));
  return SQL_SUCCESS;
}

SQLRETURN SQL_API SQLGetStmtAttr(SQLHSTMT statement, SQLINTEGER attribute, SQLPOINTER value,
                                 SQLINTEGER size, SQLINTEGER* length) {
  (void)statement;
  (void)size;
  Log("SQLGetStmtAttr %ld", (long)attribute);
  if (value != NULL) *(SQLPOINTER*)value = NULL;
  if (length != NULL) *length = sizeof(SQLPOINTER);
  return SQL_SUCCESS;
}

SQLRETURN SQL_API SQLConnect(SQLHDBC connection, SQLCHAR* server, SQLSMALLINT serverLength,
                             SQLCHAR* user, SQLSMALLINT userLength, SQLCHAR* auth,
                             SQLSMALLINT authLength) {
  char serverText[PLAN_VALUE_BYTES], userText[PLAN_VALUE_BYTES], authText[PLAN_VALUE_BYTES];
  struct Handle* h = AsHandle(connection);
  TakeText(serverText, sizeof serverText, server, serverLength);
  TakeText(userText, sizeof userText, user, userLength);
  TakeText(authText, sizeof authText, auth, authLength);
  Log("SQLConnect server=%s user=%s auth=%s", serverText, userText, authText);
  Log("  lengths %d %d %d", serverLength, userLength, authLength);
  ClearDiag(h);
  return Finish(h, &Plan.connect);
}

SQLRETURN SQL_API SQLDisconnect(SQLHDBC connection) {
  struct Handle* h = AsHandle(connection);
  Log("SQLDisconnect #%d", h != NULL ? h->id : 0);
  ClearDiag(h);
  return SQL_SUCCESS;
}

SQLRETURN SQL_API SQLExecDirect(SQLHSTMT statement, SQLCHAR* text, SQLINTEGER length) {
  char statementText[PLAN_VALUE_BYTES];
  struct Handle* h = AsHandle(statement);
  SQLRETURN rc;
  TakeText(statementText, sizeof statementText, text, length);
  Log("SQLExecDirect #%d text=%s", h->id, statementText);
  Log("  length %ld", (long)length);
  ClearDiag(h);
  rc = Finish(h, &Plan.exec);
  h->rowsLeft = rc == SQL_ERROR ? 0 : 1;
  return rc;
}

SQLRETURN SQL_API SQLNumResultCols(SQLHSTMT statement, SQLSMALLINT* count) {
  struct Handle* h = AsHandle(statement);
  Log("SQLNumResultCols #%d", h->id);
  if (count != NULL) *count = 1;
  return SQL_SUCCESS;
}

SQLRETURN SQL_API SQLRowCount(SQLHSTMT statement, SQLLEN* count) {
  struct Handle* h = AsHandle(statement);
  Log("SQLRowCount #%d", h->id);
  if (count != NULL) *count = -1;
  return SQL_SUCCESS;
}

SQLRETURN SQL_API SQLBindCol(SQLHSTMT statement, SQLUSMALLINT column, SQLSMALLINT type,
                             SQLPOINTER target, SQLLEN size, SQLLEN* indicator) {
  struct Handle* h = AsHandle(statement);
  Log("SQLBindCol #%d column=%u type=%d size=%ld", h->id, (unsigned)column, type, (long)size);
  ClearDiag(h);
  h->boundType = type;
  h->boundTarget = target;
  h->boundIndicator = indicator;
  return SQL_SUCCESS;
}

SQLRETURN SQL_API SQLFetch(SQLHSTMT statement) {
  struct Handle* h = AsHandle(statement);
  SQLRETURN rc;
  Log("SQLFetch #%d", h->id);
  ClearDiag(h);
  rc = Finish(h, &Plan.fetch);
  if (rc != SQL_SUCCESS && rc != SQL_SUCCESS_WITH_INFO) return rc;
  if (h->rowsLeft == 0) return SQL_NO_DATA;
  h->rowsLeft = 0;
  if (h->boundTarget != NULL && h->boundType == SQL_C_SLONG) {
    memcpy(h->boundTarget, &Plan.count, sizeof Plan.count);
  }
  if (h->boundIndicator != NULL) *h->boundIndicator = sizeof Plan.count;
  return rc;
}

SQLRETURN SQL_API SQLEndTran(SQLSMALLINT type, SQLHANDLE handle, SQLSMALLINT completion) {
  (void)handle;
  Log("SQLEndTran %s %d", TypeName(type), completion);
  return SQL_SUCCESS;
}

SQLRETURN SQL_API SQLGetDiagRec(SQLSMALLINT type, SQLHANDLE handle, SQLSMALLINT record,
                                SQLCHAR* state, SQLINTEGER* native, SQLCHAR* msg,
                                SQLSMALLINT size, SQLSMALLINT* length) {
  struct Handle* h = AsHandle(handle);
  const struct DiagEntry* entry;
  size_t full;
  Log("SQLGetDiagRec %s rec=%d size=%d", TypeName(type), record, size);
  if (h == NULL) return SQL_INVALID_HANDLE;
  if (record < 1) return SQL_ERROR;
  if (record > h->recordCount) return SQL_NO_DATA;
  entry = &h->records[record - 1];
  if (state != NULL) memcpy(state, entry->state, sizeof entry->state);
  if (native != NULL) *native = entry->native;
  full = strlen(entry->msg);
  if (length != NULL) *length = (SQLSMALLINT)full;
  if (msg != NULL && size > 0) {
    size_t n = full < (size_t)size ? full : (size_t)size - 1;
    memcpy(msg, entry->msg, n);
    msg[n] = '\0';
  }
  return msg != NULL && full >= (size_t)size ? SQL_SUCCESS_WITH_INFO : SQL_SUCCESS;
}

SQLRETURN SQL_API SQLGetDiagField(SQLSMALLINT type, SQLHANDLE handle, SQLSMALLINT record,
                                  SQLSMALLINT field, SQLPOINTER value, SQLSMALLINT size,
                                  SQLSMALLINT* length) {
  struct Handle* h = AsHandle(handle);
  (void)size;
  (void)length;
  Log("SQLGetDiagField %s rec=%d field=%d", TypeName(type), record, field);
  if (h == NULL) return SQL_INVALID_HANDLE;
  if (record == 0) {
    if (field == SQL_DIAG_NUMBER && value != NULL) *(SQLINTEGER*)value = h->recordCount;
    return SQL_SUCCESS;
  }
  if (record > h->recordCount) return SQL_NO_DATA;
  switch (field) {
    case SQL_DIAG_ROW_NUMBER:
      if (value != NULL) *(SQLLEN*)value = SQL_ROW_NUMBER_UNKNOWN;
      return SQL_SUCCESS;
    case SQL_DIAG_COLUMN_NUMBER:
      if (value != NULL) *(SQLINTEGER*)value = SQL_COLUMN_NUMBER_UNKNOWN;
      return SQL_SUCCESS;
    case SQL_DIAG_NATIVE:
      if (value != NULL) *(SQLINTEGER*)value = h->records[record - 1].native;
      return SQL_SUCCESS;
  }
  return SQL_ERROR;
}

/* Character-valued info types answer with a short text, the rest with 0. */
SQLRETURN SQL_API SQLGetInfo(SQLHDBC connection, SQLUSMALLINT type, SQLPOINTER value,
                             SQLSMALLINT size, SQLSMALLINT* length) {
  const char* text = NULL;
  (void)connection;
  Log("SQLGetInfo %u", (unsigned)type);
  switch (type) {
    case SQL_DRIVER_ODBC_VER:
      text = "03.00";
      break;
    case SQL_DRIVER_NAME:
      text = "libtest_odbc_driver.so";
      break;
    case SQL_DRIVER_VER:
      text = "01.00.0000";
      break;
    case SQL_DBMS_NAME:
      text = "testdrv";
      break;
    case SQL_DBMS_VER:
      text = "01.00.0000";
      break;
  }
  if (text != NULL) {
    if (value != NULL && size > 0) snprintf((char*)value, (size_t)size, "%s", text);
    if (length != NULL) *length = (SQLSMALLINT)strlen(text);
    return SQL_SUCCESS;
  }
  if (value != NULL && size >= (SQLSMALLINT)sizeof(SQLUINTEGER)) {
    *(SQLUINTEGER*)value = 0;
  } else if (value != NULL && size >= (SQLSMALLINT)sizeof(SQLUSMALLINT)) {
    *(SQLUSMALLINT*)value = 0;
  }
  if (length != NULL) *length = sizeof(SQLUINTEGER);
  return SQL_SUCCESS;
}
