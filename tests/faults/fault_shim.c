/*
 * Puts a fault into the middle of a run of the tool, at a point a test
 * chooses, by LD_PRELOAD:
 *
 *   VALKORIS_FAULT_AT   open:SUFFIX     before the first open() of a path
 *                                       ending in SUFFIX
 *                       SQLConnect, SQLExecDirect
 *                                       before the first call of that function
 *   VALKORIS_FAULT_RUN  a shell command, run once at that point; the run
 *                       goes on when it has finished, whatever its status
 *
 * The command runs without the shim and without these variables, so it can
 * start anything. Every call is passed on to the real function.
 */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <fcntl.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/types.h>

#include <sql.h>

static int Fired;

static void Fire(void) {
  const char* command = getenv("VALKORIS_FAULT_RUN");
  Fired = 1;
  if (command == NULL) {
    return;
  }
  /* system() runs /bin/sh, whose own calls must not land here again. */
  char copy[4096];
  if (snprintf(copy, sizeof copy, "%s", command) >= (int)sizeof copy) {
    fprintf(stderr, "fault shim: command too long\n");
    abort();
  }
  unsetenv("VALKORIS_FAULT_AT");
  unsetenv("VALKORIS_FAULT_RUN");
  unsetenv("LD_PRELOAD");
  if (system(copy) == -1) {
    perror("fault shim: system");
  }
}

static int Wanted(const char* point) {
  const char* at = getenv("VALKORIS_FAULT_AT");
  return !Fired && at != NULL && strcmp(at, point) == 0;
}

static void BeforeOpen(const char* path) {
  const char* at = getenv("VALKORIS_FAULT_AT");
  if (Fired || at == NULL || strncmp(at, "open:", 5) != 0 || path == NULL) {
    return;
  }
  const char* suffix = at + 5;
  const size_t length = strlen(path);
  const size_t suffixLength = strlen(suffix);
  if (length >= suffixLength && strcmp(path + length - suffixLength, suffix) == 0) {
    Fire();
  }
}

static void* Next(const char* name) {
  void* function = dlsym(RTLD_NEXT, name);
  if (function == NULL) {
    fprintf(stderr, "fault shim: no next %s\n", name);
    abort();
  }
  return function;
}

/* open() takes a mode only when it creates a file. */
static mode_t ModeOf(int flags, va_list args) {
  return (flags & (O_CREAT | O_TMPFILE)) != 0 ? (mode_t)va_arg(args, int) : 0;
}

#define OPEN_HOOK(name)                                   \
  int name(const char* path, int flags, ...) {            \
    static int (*real)(const char*, int, ...);            \
    va_list args;                                         \
    va_start(args, flags);                                \
    const mode_t mode = ModeOf(flags, args);              \
    va_end(args);                                         \
    if (real == NULL) {                                   \
      real = (int (*)(const char*, int, ...))Next(#name); \
    }                                                     \
    BeforeOpen(path);                                     \
    return real(path, flags, mode);                       \
  }

OPEN_HOOK(open)
OPEN_HOOK(open64)

int __open_2(const char* path, int flags) {
  static int (*real)(const char*, int);
  if (real == NULL) {
    real = (int (*)(const char*, int))Next("__open_2");
  }
  BeforeOpen(path);
  return real(path, flags);
}

SQLRETURN SQL_API SQLConnect(SQLHDBC connection, SQLCHAR* dsn, SQLSMALLINT dsnLength, SQLCHAR* user,
                             SQLSMALLINT userLength, SQLCHAR* password,
                             SQLSMALLINT passwordLength) {
  static SQLRETURN(SQL_API * real)(SQLHDBC, SQLCHAR*, SQLSMALLINT, SQLCHAR*, SQLSMALLINT, SQLCHAR*,
                                   SQLSMALLINT);
  if (real == NULL) {
    *(void**)&real = Next("SQLConnect");
  }
  if (Wanted("SQLConnect")) {
    Fire();
  }
  return real(connection, dsn, dsnLength, user, userLength, password, passwordLength);
}

SQLRETURN SQL_API SQLExecDirect(SQLHSTMT statement, SQLCHAR* text, SQLINTEGER length) {
  static SQLRETURN(SQL_API * real)(SQLHSTMT, SQLCHAR*, SQLINTEGER);
  if (real == NULL) {
    *(void**)&real = Next("SQLExecDirect");
  }
  if (Wanted("SQLExecDirect")) {
    Fire();
  }
  return real(statement, text, length);
}
