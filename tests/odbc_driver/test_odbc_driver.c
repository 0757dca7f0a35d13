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
 *   connect=success|info|error|error_nodiag|crash          [success]
 *   exec=success|info|nodata|error|error_nodiag|crash      [success]
 *   fetch=success|info|nodata|error|error_nodiag|crash     [success]
 *   stmt_alloc=success|error                               [success]
 *   driver_env=success|error, driver_dbc=success|error
 *                    the driver's own environment and connection handles
 *   count=N          the value that a successful fetch delivers [0]
 *   STEP_native=N    native error code of STEP's record (STEP: connect,
 *                    exec, fetch)
 *   STEP_state=XXXXX SQL state of that record
 *   STEP_msg=TEXT    its message text
 *   STEP_msg_len=N   instead a generated message of N characters: the
 *                    digits 1234567890 over and over
 *   STEP_msgK=TEXT   record K (2 to 4) behind the first; K-1 must be given
 *   STEP_stateK, STEP_nativeK  its state and code [those of the first record]
 *   STEP_delay=SECONDS|hang    wait before the step ends (0.5, 3, ...)
 *   honor_timeouts=no|yes      [no] cut a connect delay at the login
 *                    timeout, an exec or fetch delay at the query timeout,
 *                    and then fail with HYT00 "Timeout expired"
 *   timeout_native=N native code of that record [0]
 *   connect_fork=SECONDS|hang  SQLConnect first forks a process that sleeps
 *                    that long holding every descriptor it inherited, as a
 *                    driver's helper process would
 *   fork_session=no|yes        [no] that process first calls setsid(), as a
 *                    daemon does: it leaves its process group and session
 *   load_delay=SECONDS|hang    the driver's load (its constructor) waits
 *   load_thread=no|yes         [no] the load starts a thread that every
 *                    SQLConnect asks and waits for, as a driver with a
 *                    worker thread does: a process that has the driver's
 *                    memory without its thread (forked after the load)
 *                    waits for ever
 *
 * The load keys are read from the plan itself when the library is loaded;
 * a data source's own plan cannot have them.
 *
 * At SQLConnect the file PLAN.DATASOURCE (the plan's path, a dot, the data
 * source name), when there is one, is applied after the plan: so each data
 * source of one environment can have its own outcomes.
 *
 * A plan that cannot be read, or a line that is not understood, makes every
 * call from SQLConnect on fail with HY000 "test driver: bad plan line ..."
 * so that a mistyped plan never passes for a successful case.
 *
 * Log lines (N is the number the driver gave the handle, counted from 1):
 *   PLAN ERROR ...                     a plan line the driver refused
 *   SQLAllocHandle ENV|DBC|STMT #N     or "... -> error" when scripted so
 *   SQLSetConnectAttr #N attr=A value=V
 *   SQLSetStmtAttr #N attr=A value=V
 *   SQLConnect #N server=[..] user=[..] auth=[..]
 *   SQLExecDirect #N [statement text]
 *   SQLBindCol #N column=C type=T size=S
 *   SQLFetch #N
 *   delay STEP #N SECONDS|hang         before the wait
 *   timeout STEP #N after S s          the wait was cut at the timeout
 *   crash STEP #N SIGSEGV              the process is about to die
 *   load pid=P                         the library is loaded in process P
 *   load delay SECONDS|hang            before the load's wait
 *   fork connect #N pid=P              the helper process P was started
 *   load thread answered               the load's thread answered SQLConnect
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

#define _POSIX_C_SOURCE 200809L

#include <errno.h>
#include <limits.h>
#include <pthread.h>
#include <signal.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#include <sql.h>
#include <sqlext.h>

#define TEXT_BYTES 256
#define MESSAGE_BYTES 8192
#define MAX_RECORDS 4
/* Longer timeouts are as good as none for a test; keeps time_t in range. */
#define LONGEST_WAIT 100000000UL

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

static void SetText(char* field, size_t size, const char* value) {
  snprintf(field, size, "%s", value);
}

/* ---- plan ------------------------------------------------------------ */

enum Outcome {
  OUTCOME_SUCCESS,
  OUTCOME_INFO,
  OUTCOME_NODATA,
  OUTCOME_ERROR,
  OUTCOME_ERROR_NODIAG,
  OUTCOME_CRASH
};

static const char* const OutcomeNames[] = {"success",      "info",  "nodata", "error",
                                           "error_nodiag", "crash", NULL};

struct RecordPlan {
  int line;      /* plan line that first named this record; 0: not named */
  int inOverlay; /* that line is one of the data source's own plan */
  int hasMsg, hasState, hasNative;
  SQLINTEGER native;
  char state[6];
  char msg[MESSAGE_BYTES];
};

struct Delay {
  int set, forever;
  struct timespec length;
  char text[TEXT_BYTES];
};

struct StepPlan {
  const char* name;
  int allowsNodata;
  enum Outcome outcome;
  struct RecordPlan records[MAX_RECORDS];
  struct Delay delay;
};

static struct {
  struct StepPlan connect, exec, fetch;
  int stmtAllocFails, envAllocFails, dbcAllocFails;
  int honorTimeouts;
  struct Delay connectFork; /* how long the helper process sleeps */
  struct Delay loadDelay;   /* used when the library is loaded */
  int loadThread;           /* used when the library is loaded */
  int forkSession;          /* the helper process calls setsid() */
  SQLINTEGER count, timeoutNative;
  char error[2 * TEXT_BYTES]; /* the first refused line; empty: the plan is good */
} Plan;

/* While the data source's own plan is read: its file name, for messages. */
static char OverlayName[2 * TEXT_BYTES];
static int ReadingOverlay;
/* Set while a plan is read again that was logged before. */
static int QuietPlanErrors, PlanReadBefore;

/* Refuses a plan line: logs it and keeps the first one for the records that
 * the calls from SQLConnect on post. */
static void PlanError(int line, const char* format, ...) {
  char reason[TEXT_BYTES], where[128];
  va_list args;
  va_start(args, format);
  vsnprintf(reason, sizeof reason, format, args);
  va_end(args);
  if (line > 0) {
    snprintf(where, sizeof where, "line %d%s%.100s", line, ReadingOverlay ? " of " : "",
             ReadingOverlay ? OverlayName : "");
    if (!QuietPlanErrors) Log("PLAN ERROR %s: %s", where, reason);
    if (Plan.error[0] == '\0') {
      snprintf(Plan.error, sizeof Plan.error, "test driver: bad plan %s: %s", where, reason);
    }
  } else {
    if (!QuietPlanErrors) Log("PLAN ERROR %s", reason);
    if (Plan.error[0] == '\0') snprintf(Plan.error, sizeof Plan.error, "test driver: %s", reason);
  }
}

/* A whole decimal number within [low, high]. */
static int ParseNumber(const char* value, long low, long high, long* out) {
  char* end;
  long n;
  if (!((value[0] >= '0' && value[0] <= '9') || value[0] == '-')) return 0;
  errno = 0;
  n = strtol(value, &end, 10);
  if (errno != 0 || *end != '\0' || end == value || n < low || n > high) return 0;
  *out = n;
  return 1;
}

/* "hang", or seconds as DIGITS or DIGITS.DIGITS (at most 9 decimals); read
 * by hand so that the locale's decimal point does not matter. */
static int ParseDelay(const char* value, struct Delay* delay) {
  const char* p = value;
  long seconds = 0, nanoseconds = 0, scale = 100000000L;
  int digits = 0;
  if (strcmp(value, "hang") == 0) {
    delay->forever = 1;
  } else {
    for (; *p >= '0' && *p <= '9'; ++p, ++digits) {
      if (digits >= 8) return 0;
      seconds = seconds * 10 + (*p - '0');
    }
    if (digits == 0) return 0;
    if (*p == '.') {
      for (++p, digits = 0; *p >= '0' && *p <= '9'; ++p, ++digits, scale /= 10) {
        if (digits >= 9) return 0;
        nanoseconds += (*p - '0') * scale;
      }
      if (digits == 0) return 0;
    }
    if (*p != '\0') return 0;
    delay->forever = 0;
    delay->length.tv_sec = (time_t)seconds;
    delay->length.tv_nsec = nanoseconds;
  }
  delay->set = 1;
  SetText(delay->text, sizeof delay->text, value);
  return 1;
}

static int ParseChoice(const char* value, const char* first, const char* second, int* out) {
  if (strcmp(value, first) == 0) {
    *out = 0;
  } else if (strcmp(value, second) == 0) {
    *out = 1;
  } else {
    return 0;
  }
  return 1;
}

static int ParseOutcome(const struct StepPlan* step, const char* value, enum Outcome* out) {
  int i;
  for (i = 0; OutcomeNames[i] != NULL; ++i) {
    if (strcmp(value, OutcomeNames[i]) == 0) {
      if (i == OUTCOME_NODATA && !step->allowsNodata) return 0;
      *out = (enum Outcome)i;
      return 1;
    }
  }
  return 0;
}

/* The record that ITEM names with BASE: "_msg" is the first, "_msg2" to
 * "_msg4" the others; -1 when ITEM is no such name. */
static int RecordIndex(const char* item, const char* base) {
  const size_t n = strlen(base);
  if (strncmp(item, base, n) != 0) return -1;
  if (item[n] == '\0') return 0;
  if (item[n] >= '2' && item[n] < '1' + MAX_RECORDS && item[n + 1] == '\0') return item[n] - '1';
  return -1;
}

static struct RecordPlan* NameRecord(struct StepPlan* step, int index, int line) {
  struct RecordPlan* record = &step->records[index];
  if (record->line == 0) {
    record->line = line;
    record->inOverlay = ReadingOverlay;
  }
  return record;
}

/* One key of a step; returns 0 when ITEM (the key without the step's name)
 * is unknown, -1 when its value is bad. */
static int ApplyStep(struct StepPlan* step, const char* item, const char* value, int line) {
  long n;
  int index;
  if (strcmp(item, "") == 0) return ParseOutcome(step, value, &step->outcome) ? 1 : -1;
  if (strcmp(item, "_delay") == 0) return ParseDelay(value, &step->delay) ? 1 : -1;
  if (strcmp(item, "_fork") == 0 && step == &Plan.connect) {
    return ParseDelay(value, &Plan.connectFork) ? 1 : -1;
  }
  if (strcmp(item, "_msg_len") == 0) {
    struct RecordPlan* record = NameRecord(step, 0, line);
    long i;
    if (!ParseNumber(value, 0, MESSAGE_BYTES - 1, &n)) return -1;
    for (i = 0; i < n; ++i) record->msg[i] = (char)('0' + (i + 1) % 10);
    record->msg[n] = '\0';
    record->hasMsg = 1;
    return 1;
  }
  if ((index = RecordIndex(item, "_msg")) >= 0) {
    struct RecordPlan* record = NameRecord(step, index, line);
    if (strlen(value) >= sizeof record->msg) return -1;
    SetText(record->msg, sizeof record->msg, value);
    record->hasMsg = 1;
    return 1;
  }
  if ((index = RecordIndex(item, "_state")) >= 0) {
    struct RecordPlan* record = NameRecord(step, index, line);
    if (strlen(value) != 5) return -1;
    SetText(record->state, sizeof record->state, value);
    record->hasState = 1;
    return 1;
  }
  if ((index = RecordIndex(item, "_native")) >= 0) {
    struct RecordPlan* record = NameRecord(step, index, line);
    if (!ParseNumber(value, INT_MIN, INT_MAX, &n)) return -1;
    record->native = (SQLINTEGER)n;
    record->hasNative = 1;
    return 1;
  }
  return 0;
}

static void ApplyLine(char* line, int number) {
  size_t end = strlen(line);
  char* eq;
  const char* value;
  int known = 0;
  long n;
  while (end > 0 && (line[end - 1] == '\n' || line[end - 1] == '\r')) line[--end] = '\0';
  if (line[0] == '#' || strspn(line, " \t") == end) return;
  eq = strchr(line, '=');
  if (eq == NULL) {
    PlanError(number, "no '=' in [%.100s]", line);
    return;
  }
  *eq = '\0';
  value = eq + 1;
  if (strncmp(line, "connect", 7) == 0) {
    known = ApplyStep(&Plan.connect, line + 7, value, number);
  } else if (strncmp(line, "exec", 4) == 0) {
    known = ApplyStep(&Plan.exec, line + 4, value, number);
  } else if (strncmp(line, "fetch", 5) == 0) {
    known = ApplyStep(&Plan.fetch, line + 5, value, number);
  } else if (strcmp(line, "stmt_alloc") == 0) {
    known = ParseChoice(value, "success", "error", &Plan.stmtAllocFails) ? 1 : -1;
  } else if (ReadingOverlay &&
             (strncmp(line, "driver_", 7) == 0 || strncmp(line, "load_", 5) == 0)) {
    /* the driver is loaded and its handles allocated before the data
     * source is known */
    PlanError(number, "%.100s only in the plan itself", line);
    return;
  } else if (strcmp(line, "driver_env") == 0) {
    known = ParseChoice(value, "success", "error", &Plan.envAllocFails) ? 1 : -1;
  } else if (strcmp(line, "driver_dbc") == 0) {
    known = ParseChoice(value, "success", "error", &Plan.dbcAllocFails) ? 1 : -1;
  } else if (strcmp(line, "load_delay") == 0) {
    known = ParseDelay(value, &Plan.loadDelay) ? 1 : -1;
  } else if (strcmp(line, "load_thread") == 0) {
    known = ParseChoice(value, "no", "yes", &Plan.loadThread) ? 1 : -1;
  } else if (strcmp(line, "fork_session") == 0) {
    known = ParseChoice(value, "no", "yes", &Plan.forkSession) ? 1 : -1;
  } else if (strcmp(line, "honor_timeouts") == 0) {
    known = ParseChoice(value, "no", "yes", &Plan.honorTimeouts) ? 1 : -1;
  } else if (strcmp(line, "count") == 0) {
    known = ParseNumber(value, INT_MIN, INT_MAX, &n) ? 1 : -1;
    if (known > 0) Plan.count = (SQLINTEGER)n;
  } else if (strcmp(line, "timeout_native") == 0) {
    known = ParseNumber(value, INT_MIN, INT_MAX, &n) ? 1 : -1;
    if (known > 0) Plan.timeoutNative = (SQLINTEGER)n;
  }
  if (known == 0) PlanError(number, "unknown key [%.100s]", line);
  if (known < 0) PlanError(number, "bad value for %.100s: [%.100s]", line, value);
}

/* Records 2 to 4 need a message and the record before them. */
static void CheckRecords(const struct StepPlan* step) {
  int i;
  for (i = 1; i < MAX_RECORDS; ++i) {
    const struct RecordPlan* record = &step->records[i];
    if (record->line == 0) continue;
    ReadingOverlay = record->inOverlay;
    QuietPlanErrors = PlanReadBefore && !record->inOverlay;
    if (!record->hasMsg) {
      PlanError(record->line, "%s record %d has no %s_msg%d", step->name, i + 1, step->name, i + 1);
    } else if (i > 1 && !step->records[i - 1].hasMsg) {
      PlanError(record->line, "%s_msg%d without %s_msg%d", step->name, i + 1, step->name, i);
    }
  }
}

static void DefaultStep(struct StepPlan* step, const char* name, int allowsNodata,
                        SQLINTEGER native, const char* state, const char* msg) {
  memset(step, 0, sizeof *step);
  step->name = name;
  step->allowsNodata = allowsNodata;
  step->records[0].native = native;
  SetText(step->records[0].state, sizeof step->records[0].state, state);
  SetText(step->records[0].msg, sizeof step->records[0].msg, msg);
}

/* Applies the lines of one plan file. */
static void ReadPlanFile(FILE* file) {
  static char line[MESSAGE_BYTES + TEXT_BYTES];
  int number = 0;
  while (fgets(line, sizeof line, file) != NULL) {
    ++number;
    if (strchr(line, '\n') == NULL && !feof(file)) {
      int c;
      PlanError(number, "longer than %d characters", (int)sizeof line - 2);
      while ((c = fgetc(file)) != EOF && c != '\n') {
      }
      continue;
    }
    ApplyLine(line, number);
  }
}

/* Reads the plan anew: at the environment's allocation, and at SQLConnect,
 * where the data source is known. The file PLAN.DATASOURCE, when there is
 * one, is applied after the plan itself, so that the data sources of one
 * process environment can each have their own outcomes. Lines refused at
 * the first reading are not logged again. */
static void LoadPlan(const char* dataSource) {
  const char* path;
  FILE* file;
  memset(&Plan, 0, sizeof Plan);
  DefaultStep(&Plan.connect, "connect", 0, 1045, "28000", "[testdrv] connection refused");
  DefaultStep(&Plan.exec, "exec", 1, -204, "42S02", "[testdrv] table not found");
  DefaultStep(&Plan.fetch, "fetch", 1, 30081, "HY000", "[testdrv] fetch failed");
  QuietPlanErrors = PlanReadBefore;
  path = getenv("VALKORIS_TESTDRV_PLAN");
  if (path == NULL) {
    PlanError(0, "no plan: VALKORIS_TESTDRV_PLAN is not set");
  } else if ((file = fopen(path, "r")) == NULL) {
    PlanError(0, "cannot read the plan %.200s", path);
  } else {
    ReadPlanFile(file);
    fclose(file);
    if (dataSource != NULL && dataSource[0] != '\0') {
      char overlay[2 * TEXT_BYTES];
      const char* slash;
      snprintf(overlay, sizeof overlay, "%s.%s", path, dataSource);
      if ((file = fopen(overlay, "r")) != NULL) {
        slash = strrchr(overlay, '/');
        SetText(OverlayName, sizeof OverlayName, slash != NULL ? slash + 1 : overlay);
        QuietPlanErrors = 0;
        ReadingOverlay = 1;
        ReadPlanFile(file);
        fclose(file);
      }
    }
    CheckRecords(&Plan.connect);
    CheckRecords(&Plan.exec);
    CheckRecords(&Plan.fetch);
  }
  ReadingOverlay = 0;
  QuietPlanErrors = 0;
  PlanReadBefore = 1;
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
  /* SQL_ATTR_LOGIN_TIMEOUT of a connection; SQL_ATTR_QUERY_TIMEOUT of a
   * statement, or of a connection as the default of its new statements */
  SQLULEN loginTimeout, queryTimeout;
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

/* A refused plan fails the call with a record that names the plan line. */
static int PlanRefuses(struct Handle* h) {
  if (Plan.error[0] == '\0') return 0;
  PostRecord(h, "HY000", 0, Plan.error);
  return 1;
}

/* Sleeps the whole length, also when signals interrupt the sleep. */
static void SleepFor(struct timespec length) {
  struct timespec rest;
  while (nanosleep(&length, &rest) != 0 && errno == EINTR) length = rest;
}

/* A planned wait: its length, or until the process is killed. */
static void SleepDelay(const struct Delay* delay) {
  if (delay->forever) {
    struct timespec hour;
    hour.tv_sec = 3600;
    hour.tv_nsec = 0;
    for (;;) SleepFor(hour);
  }
  SleepFor(delay->length);
}

/* The step's scripted wait. Returns 1 when honor_timeouts cut it at LIMIT
 * whole seconds (0: no limit). */
static int Wait(const struct Handle* h, const struct StepPlan* step, SQLULEN limit) {
  const struct Delay* delay = &step->delay;
  if (!delay->set) return 0;
  Log("delay %s #%d %s", step->name, h->id, delay->text);
  if (limit > LONGEST_WAIT) limit = LONGEST_WAIT;
  if (Plan.honorTimeouts && limit > 0 &&
      (delay->forever || (SQLULEN)delay->length.tv_sec >= limit)) {
    struct timespec cut;
    cut.tv_sec = (time_t)limit;
    cut.tv_nsec = 0;
    SleepFor(cut);
    Log("timeout %s #%d after %lu s", step->name, h->id, (unsigned long)limit);
    return 1;
  }
  SleepDelay(delay);
  return 0;
}

/* Ends the process as a crashing driver would, whatever handler the
 * application has set for SIGSEGV. */
static void Crash(const struct Handle* h, const struct StepPlan* step) {
  sigset_t segv;
  Log("crash %s #%d SIGSEGV", step->name, h->id);
  signal(SIGSEGV, SIG_DFL);
  sigemptyset(&segv);
  sigaddset(&segv, SIGSEGV);
  sigprocmask(SIG_UNBLOCK, &segv, NULL);
  raise(SIGSEGV);
  abort();
}

/* Ends a scripted call: the plan's check, the wait, then the records that
 * the outcome asks for and the ODBC code of that outcome. */
static SQLRETURN Finish(struct Handle* h, const struct StepPlan* step, SQLULEN limit) {
  int i;
  if (PlanRefuses(h)) return SQL_ERROR;
  if (Wait(h, step, limit)) {
    PostRecord(h, "HYT00", Plan.timeoutNative, "Timeout expired");
    return SQL_ERROR;
  }
  switch (step->outcome) {
    case OUTCOME_SUCCESS:
      return SQL_SUCCESS;
    case OUTCOME_INFO:
      PostRecord(h, "01000", 0, "[testdrv] general warning");
      return SQL_SUCCESS_WITH_INFO;
    case OUTCOME_NODATA:
      return SQL_NO_DATA;
    case OUTCOME_ERROR:
      for (i = 0; i < MAX_RECORDS && (i == 0 || step->records[i].hasMsg); ++i) {
        const struct RecordPlan* record = &step->records[i];
        const struct RecordPlan* first = &step->records[0];
        PostRecord(h, record->hasState || i == 0 ? record->state : first->state,
                   record->hasNative || i == 0 ? record->native : first->native, record->msg);
      }
      return SQL_ERROR;
    case OUTCOME_ERROR_NODIAG:
      return SQL_ERROR;
    case OUTCOME_CRASH:
      Crash(h, step);
  }
  return SQL_ERROR;
}

static void UnlinkStatement(struct Handle* statement) {
  struct Handle** link = &Statements;
  while (*link != NULL && *link != statement) link = &(*link)->nextStatement;
  if (*link != NULL) *link = statement->nextStatement;
}

/* ---- load time --------------------------------------------------------- */

/* The thread that the load starts, and what SQLConnect asks it: a count of
 * questions and of answers. */
static struct {
  pthread_mutex_t lock;
  pthread_cond_t changed;
  int started;
  unsigned long asked, answered;
} Helper = {PTHREAD_MUTEX_INITIALIZER, PTHREAD_COND_INITIALIZER, 0, 0, 0};

static void* AnswerQuestions(void* unused) {
  (void)unused;
  pthread_mutex_lock(&Helper.lock);
  for (;;) {
    while (Helper.answered == Helper.asked) pthread_cond_wait(&Helper.changed, &Helper.lock);
    Helper.answered = Helper.asked;
    pthread_cond_broadcast(&Helper.changed);
  }
  return NULL;
}

/* Asks the load's thread and waits for its answer; without the thread (a
 * process forked after the load) the answer never comes. */
static void AskHelper(void) {
  unsigned long question;
  pthread_mutex_lock(&Helper.lock);
  question = ++Helper.asked;
  pthread_cond_broadcast(&Helper.changed);
  while (Helper.answered < question) pthread_cond_wait(&Helper.changed, &Helper.lock);
  pthread_mutex_unlock(&Helper.lock);
  Log("load thread answered");
}

/* Runs when the library is loaded: the plan's load keys. Plan errors are
 * left to the first call, which reads the plan again and logs them. */
__attribute__((constructor)) static void OnLoad(void) {
  pthread_t thread;
  PlanReadBefore = 1;
  LoadPlan(NULL);
  PlanReadBefore = 0;
  if (!Plan.loadDelay.set && !Plan.loadThread) return;
  Log("load pid=%ld", (long)getpid());
  if (Plan.loadThread && pthread_create(&thread, NULL, AnswerQuestions, NULL) == 0) {
    pthread_detach(thread);
    Helper.started = 1;
  }
  if (Plan.loadDelay.set) {
    Log("load delay %s", Plan.loadDelay.text);
    SleepDelay(&Plan.loadDelay);
  }
}

/* Starts the planned helper process: it keeps every descriptor it
 * inherited (the application's standard output and error among them) open
 * while it sleeps. */
static void ForkHelper(const struct Handle* h) {
  const pid_t pid = fork();
  if (pid == 0) {
    if (Plan.forkSession) setsid();
    SleepDelay(&Plan.connectFork);
    _exit(0);
  }
  if (pid > 0) Log("fork connect #%d pid=%ld", h->id, (long)pid);
}

/* ---- calls ----------------------------------------------------------- */

SQLRETURN SQL_API SQLAllocHandle(SQLSMALLINT type, SQLHANDLE input, SQLHANDLE* output) {
  struct Handle* h;
  if (type == SQL_HANDLE_ENV) LoadPlan(NULL);
  if (output == NULL) return SQL_ERROR;
  *output = SQL_NULL_HANDLE;
  ClearDiag(AsHandle(input));
  if ((type == SQL_HANDLE_ENV && Plan.envAllocFails) ||
      (type == SQL_HANDLE_DBC && Plan.dbcAllocFails)) {
    Log("SQLAllocHandle %s -> error", TypeName(type));
    return SQL_ERROR;
  }
  if (type == SQL_HANDLE_STMT && (Plan.stmtAllocFails || Plan.error[0] != '\0')) {
    Log("SQLAllocHandle %s -> error", TypeName(type));
    if (!PlanRefuses(AsHandle(input))) {
      PostRecord(AsHandle(input), "HY001", 0, "[testdrv] no statement handle");
    }
    return SQL_ERROR;
  }
  h = (struct Handle*)calloc(1, sizeof *h);
  if (h == NULL) return SQL_ERROR;
  h->type = type;
  h->id = NextHandleId++;
  h->parent = AsHandle(input);
  if (type == SQL_HANDLE_STMT) {
    if (h->parent != NULL) h->queryTimeout = h->parent->queryTimeout;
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

/* The one attribute value that is text; every other one is logged as the
 * number it is passed as. */
static void AttributeText(char* out, size_t size, SQLINTEGER attribute, SQLPOINTER value,
                          SQLINTEGER length) {
  if (attribute == SQL_ATTR_CURRENT_CATALOG) {
    char text[TEXT_BYTES];
    TakeText(text, sizeof text, (const SQLCHAR*)value, length);
    snprintf(out, size, "[%s]", text);
  } else {
    snprintf(out, size, "%lu", (unsigned long)(SQLULEN)value);
  }
}

/* Takes every attribute; the two timeouts are kept for the scripted waits. */
static SQLRETURN SetAttribute(const char* function, SQLHANDLE handle, SQLINTEGER attribute,
                              SQLPOINTER value, SQLINTEGER length) {
  struct Handle* h = AsHandle(handle);
  char text[TEXT_BYTES + 2];
  AttributeText(text, sizeof text, attribute, value, length);
  Log("%s #%d attr=%ld value=%s", function, IdOf(handle), (long)attribute, text);
  if (h == NULL) return SQL_INVALID_HANDLE;
  ClearDiag(h);
  if (attribute == SQL_ATTR_LOGIN_TIMEOUT) h->loginTimeout = (SQLULEN)value;
  if (attribute == SQL_ATTR_QUERY_TIMEOUT) h->queryTimeout = (SQLULEN)value;
  return SQL_SUCCESS;
}

/* Gives back the two timeouts and 0 for every other integer attribute. */
static SQLRETURN GetAttribute(const char* function, SQLHANDLE handle, SQLINTEGER attribute,
                              SQLPOINTER value, SQLINTEGER* length) {
  struct Handle* h = AsHandle(handle);
  Log("%s #%d attr=%ld", function, IdOf(handle), (long)attribute);
  if (h == NULL) return SQL_INVALID_HANDLE;
  ClearDiag(h);
  if (attribute == SQL_ATTR_CURRENT_CATALOG) {
    if (value != NULL) *(SQLCHAR*)value = '\0';
    if (length != NULL) *length = 0;
    return SQL_SUCCESS;
  }
  if (value != NULL) {
    const SQLULEN number = attribute == SQL_ATTR_LOGIN_TIMEOUT   ? h->loginTimeout
                           : attribute == SQL_ATTR_QUERY_TIMEOUT ? h->queryTimeout
                                                                 : 0;
    if (h->type == SQL_HANDLE_STMT) {
      *(SQLULEN*)value = number;
    } else {
      *(SQLUINTEGER*)value = (SQLUINTEGER)number;
    }
  }
  if (length != NULL) *length = h->type == SQL_HANDLE_STMT ? sizeof(SQLULEN) : sizeof(SQLUINTEGER);
  return SQL_SUCCESS;
}

SQLRETURN SQL_API SQLSetConnectAttr(SQLHDBC connection, SQLINTEGER attribute, SQLPOINTER value,
                                    SQLINTEGER length) {
  return SetAttribute("SQLSetConnectAttr", connection, attribute, value, length);
}

SQLRETURN SQL_API SQLGetConnectAttr(SQLHDBC connection, SQLINTEGER attribute, SQLPOINTER value,
                                    SQLINTEGER size, SQLINTEGER* length) {
  (void)size;
  return GetAttribute("SQLGetConnectAttr", connection, attribute, value, length);
}

SQLRETURN SQL_API SQLSetStmtAttr(SQLHSTMT statement, SQLINTEGER attribute, SQLPOINTER value,
                                 SQLINTEGER length) {
  return SetAttribute("SQLSetStmtAttr", statement, attribute, value, length);
}

/* The driver manager asks for the four descriptors of a new statement; the
 * driver has none of its own, and a null handle makes the driver manager
 * keep its own. */
SQLRETURN SQL_API SQLGetStmtAttr(SQLHSTMT statement, SQLINTEGER attribute, SQLPOINTER value,
                                 SQLINTEGER size, SQLINTEGER* length) {
  (void)size;
  if (attribute >= SQL_ATTR_APP_ROW_DESC && attribute <= SQL_ATTR_IMP_PARAM_DESC) {
    Log("SQLGetStmtAttr #%d attr=%ld", IdOf(statement), (long)attribute);
    if (value != NULL) *(SQLPOINTER*)value = NULL;
    if (length != NULL) *length = sizeof(SQLPOINTER);
    return SQL_SUCCESS;
  }
  return GetAttribute("SQLGetStmtAttr", statement, attribute, value, length);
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
  LoadPlan(serverText);
  if (Helper.started) AskHelper();
  if (Plan.connectFork.set && Plan.error[0] == '\0') ForkHelper(h);
  return Finish(h, &Plan.connect, h->loginTimeout);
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
  rc = Finish(h, &Plan.exec, h->queryTimeout);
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
  rc = Finish(h, &Plan.fetch, h->queryTimeout);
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
