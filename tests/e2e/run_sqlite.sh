#!/usr/bin/env bash
# The whole check against SQLite through the SQLite3 ODBC driver. SQLite has
# no schemas: the data source loads attach_roderadi at connect time, which
# attaches the database file as RODERADI.
# Usage: run_sqlite.sh VALKORIS VALKORIS_ENCRYPT ATTACH_RODERADI_EXTENSION
set -u
HERE=$(cd "$(dirname "$0")" && pwd)
. "$HERE/../lib/testlib.sh"
. "$HERE/e2e_lib.sh"

DRIVER=/usr/lib/x86_64-linux-gnu/odbc/libsqlite3odbc.so
e2e_need "$DRIVER" sqlite3 sha256sum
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
cat > odbc/odbcinst.ini << EOF
[E2E SQLite3]
Driver=$DRIVER
EOF
cat > odbc/odbc.ini << EOF
[VK_SQLITE]
Driver=E2E SQLite3
Database=$DB
NoCreat=1
LoadExt=$EXTENSION

[VK_SQLITE_GONE]
Driver=E2E SQLite3
Database=$TL_DIR/data/gone.db
NoCreat=1
LoadExt=$EXTENSION

[VK_SQLITE_CREATES]
Driver=E2E SQLite3
Database=$TL_DIR/elsewhere/created.db
LoadExt=$EXTENSION
EOF

e2e_config good.ini VK_SQLITE vkcheck geheim-42
e2e_config badpass.ini VK_SQLITE vkcheck falsch
e2e_config nodsn.ini VK_NICHT_DA vkcheck geheim-42
e2e_config gone.ini VK_SQLITE_GONE vkcheck geheim-42
e2e_config creates.ini VK_SQLITE_CREATES vkcheck geheim-42

e2e_case "three clients" good.ini ok 3
# SQLite has no logins: the driver takes any user and password.
e2e_case "a wrong password is not checked" badpass.ini ok 3
e2e_case "unknown data source" nodsn.ini connect 0 IM002 \
  '\[unixODBC\]\[Driver Manager\]Data source name not found[[:print:]]*'
# SQLITE_CANTOPEN (14), and no file appears.
e2e_case "missing database file" gone.ini connect 14 HY000 \
  '\[unixODBC\]\[SQLite\]connect failed'

# Without NoCreat the driver creates the missing file: the connection then
# succeeds and the count finds no table (SQLITE_ERROR, 1).
e2e_case "missing file created by the driver" creates.ini count 1
if [ -f elsewhere/created.db ] && [ ! -s elsewhere/created.db ]; then
  tl_pass
else
  tl_fail "the driver created an empty database file" "$(ls -l elsewhere)"
fi

sqlite3 "$DB" 'DELETE FROM KRS112MND;'
e2e_case "empty table" good.ini ok 0

sqlite3 "$DB" 'DROP TABLE KRS112MND; CREATE TABLE KRS113MND (MANDANT INTEGER);'
e2e_case "missing table" good.ini count 1

tl_finish
