#!/usr/bin/env bash
# The whole check against SQLite through the SQLite3 ODBC driver. SQLite has
# no schemas: the data source loads attach_roderadi at connect time, which
# attaches the database file as RODERADI.
# Usage: run_sqlite.sh VALKORIS VALKORIS_ENCRYPT ATTACH_RODERADI_EXTENSION
set -u
HERE=$(cd "$(dirname "$0")" && pwd)
. "$HERE/../lib/testlib.sh"
. "$HERE/e2e_lib.sh"

tl_need sqlite3 sha256sum || exit 1
tl_odbc_driver "$TL_SQLITE_DRIVER" > /dev/null || exit 1
EXTENSION=$(realpath "$3")
e2e_init "$1" "$2"

mkdir data elsewhere
DB=$TL_DIR/data/meridolan.db
sqlite3 "$DB" <<'SQL'
CREATE TABLE KRS112MND (MANDANT INTEGER PRIMARY KEY, NAME TEXT);
INSERT INTO KRS112MND VALUES (1, 'Erster'), (2, 'Zweiter'), (3, 'Dritter');
SQL

# Every file of the data folder with its checksum: a changed database, a new
# journal or a database file that a connect created all show.
db_fingerprint() {
  (cd "$TL_DIR/data" && sha256sum -- * 2> /dev/null)
}

# NoCreat=1 keeps the driver from creating a missing database file.
tl_sqlite_data_source VK_SQLITE "$DB" "$EXTENSION" NoCreat=1 &&
  tl_sqlite_data_source VK_SQLITE_GONE "$TL_DIR/data/gone.db" "$EXTENSION" NoCreat=1 &&
  tl_sqlite_data_source VK_SQLITE_CREATES "$TL_DIR/elsewhere/created.db" "$EXTENSION" || exit 1

tl_config "$E2E_ENCRYPT" good.ini VK_SQLITE vkcheck geheim-42
tl_config "$E2E_ENCRYPT" badpass.ini VK_SQLITE vkcheck falsch
tl_config "$E2E_ENCRYPT" nodsn.ini VK_NICHT_DA vkcheck geheim-42
tl_config "$E2E_ENCRYPT" gone.ini VK_SQLITE_GONE vkcheck geheim-42
tl_config "$E2E_ENCRYPT" creates.ini VK_SQLITE_CREATES vkcheck geheim-42

e2e_case "three clients" good.ini 100 ok 3
# SQLite has no logins: the driver takes any user and password.
e2e_case "a wrong password is not checked" badpass.ini 100 ok 3
e2e_case "unknown data source" nodsn.ini 99 connect 0 IM002 \
  '\[unixODBC\]\[Driver Manager\]Data source name not found[[:print:]]*'
# SQLITE_CANTOPEN (14), and no file appears.
e2e_case "missing database file" gone.ini 99 connect 14 HY000 \
  '\[unixODBC\]\[SQLite\]connect failed'

# Without NoCreat the driver creates the missing file: the connection then
# succeeds and the count finds no table (SQLITE_ERROR, 1).
e2e_case "missing file created by the driver" creates.ini 1 count 1
if [ -f elsewhere/created.db ] && [ ! -s elsewhere/created.db ]; then
  tl_pass
else
  tl_fail "the driver created an empty database file" "$(ls -l elsewhere)"
fi

sqlite3 "$DB" 'DELETE FROM KRS112MND;'
e2e_case "empty table" good.ini 100 ok 0

sqlite3 "$DB" 'DROP TABLE KRS112MND; CREATE TABLE KRS113MND (MANDANT INTEGER);'
e2e_case "missing table" good.ini 1 count 1

tl_finish
