/*
 * SQLite loadable extension for the end-to-end tests.
 *
 * SQLite knows no schemas, but the tool's count query names its table as
 * RODERADI.KRS112MND. Loaded into a connection (the SQLite3 ODBC driver does
 * that with its DSN option LoadExt), this extension attaches the
 * connection's own main database file a second time under the name
 * RODERADI, so that RODERADI.KRS112MND and KRS112MND are the same table and
 * the data source needs nothing beyond Database= and LoadExt=.
 *
 * SQLite derives the entry point from the file name when none is given:
 * for attach_roderadi.so it looks for sqlite3_attachroderadi_init.
 */
#include <sqlite3ext.h>

SQLITE_EXTENSION_INIT1

static void SetError(char** errorText, const char* text) {
  if (errorText != 0) {
    *errorText = sqlite3_mprintf("attach_roderadi: %s", text);
  }
}

int sqlite3_attachroderadi_init(sqlite3* db, char** errorText, const sqlite3_api_routines* api) {
  SQLITE_EXTENSION_INIT2(api);

  /* An in-memory or temporary main database has the empty name: there is
   * no file to attach, and attaching "" would give an unrelated empty
   * database, so that is refused. */
  const char* file = sqlite3_db_filename(db, "main");
  if (file == 0 || file[0] == '\0') {
    SetError(errorText, "the main database has no file");
    return SQLITE_ERROR;
  }

  /* The file name goes in as a bound parameter: no quoting, whatever
   * characters the path holds. */
  sqlite3_stmt* attach = 0;
  int rc = sqlite3_prepare_v2(db, "ATTACH DATABASE ?1 AS RODERADI", -1, &attach, 0);
  if (rc == SQLITE_OK) {
    rc = sqlite3_bind_text(attach, 1, file, -1, SQLITE_TRANSIENT);
  }
  if (rc == SQLITE_OK) {
    rc = sqlite3_step(attach);
    if (rc == SQLITE_DONE) {
      rc = SQLITE_OK;
    }
  }
  if (rc != SQLITE_OK) {
    SetError(errorText, sqlite3_errmsg(db));
    rc = SQLITE_ERROR;
  }
  sqlite3_finalize(attach);
  return rc;
}
