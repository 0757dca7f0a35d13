#!/usr/bin/env bash
# The whole check against a MariaDB server of its own, started in the work
# folder on a Unix socket only (no networking), through MariaDB
# Connector/ODBC, with a user that logs in by password.
# Usage: run_mariadb.sh VALKORIS VALKORIS_ENCRYPT
set -u
HERE=$(cd "$(dirname "$0")" && pwd)
. "$HERE/../lib/testlib.sh"
. "$HERE/e2e_lib.sh"

DRIVER=/usr/lib/x86_64-linux-gnu/odbc/libmaodbc.so
MARIADBD=/usr/sbin/mariadbd
e2e_need "$DRIVER" "$MARIADBD" mariadb-install-db mariadb mariadb-dump mariadb-admin sha256sum
e2e_init "$1" "$2"

# As root the server switches to the "mysql" account itself.
MY_USER_OPT=()
[ "$(id -u)" = 0 ] && MY_USER_OPT=(--user=mysql)
mkdir my
MY=$TL_DIR/my
[ "$(id -u)" = 0 ] && chown mysql: "$MY"
SOCK=$MY/mariadb.sock

# root logs in over the socket without a password; it only prepares the data.
my_admin() {
  timeout 20 mariadb --no-defaults -uroot --socket="$SOCK" "$@"
}

MY_PID=
my_gone() { ! kill -0 "$MY_PID" 2> /dev/null; }
my_stop() {
  [ -n "$MY_PID" ] || return 0
  kill "$MY_PID" 2> /dev/null
  tl_wait_for 20 my_gone || kill -9 "$MY_PID" 2> /dev/null
  wait "$MY_PID" 2> /dev/null
  MY_PID=
}

if ! timeout 60 mariadb-install-db --no-defaults "${MY_USER_OPT[@]}" --datadir="$MY/data" \
  --auth-root-authentication-method=normal --skip-test-db --skip-name-resolve \
  > "$MY/install.log" 2>&1; then
  cat "$MY/install.log"
  exit 1
fi
"$MARIADBD" --no-defaults "${MY_USER_OPT[@]}" --datadir="$MY/data" --socket="$SOCK" \
  --pid-file="$MY/mariadbd.pid" --log-error="$MY/error.log" --skip-networking \
  --innodb-buffer-pool-size=16M > /dev/null 2>&1 < /dev/null &
MY_PID=$!
tl_at_exit my_stop
if ! tl_wait_for 30 mariadb-admin --no-defaults -uroot --socket="$SOCK" ping; then
  cat "$MY/error.log"
  exit 1
fi

# The user may change everything in RODERADI: the runs show that the check
# does not.
my_admin << 'SQL'
CREATE DATABASE RODERADI;
CREATE TABLE RODERADI.KRS112MND (MANDANT INT PRIMARY KEY, NAME VARCHAR(40));
INSERT INTO RODERADI.KRS112MND VALUES (1, 'Erster'), (2, 'Zweiter'), (3, 'Dritter');
CREATE USER 'vkcheck'@'localhost' IDENTIFIED BY 'geheim-42';
GRANT ALL ON RODERADI.* TO 'vkcheck'@'localhost';
SQL

db_fingerprint() {
  if [ -n "$MY_PID" ]; then
    timeout 20 mariadb-dump --no-defaults -uroot --socket="$SOCK" --skip-dump-date \
      --databases RODERADI | sha256sum
  else
    echo "server stopped"
  fi
}

cat > odbc/odbcinst.ini << EOF
[E2E MariaDB]
Driver=$DRIVER
EOF
cat > odbc/odbc.ini << EOF
[VK_MARIADB]
Driver=E2E MariaDB
Server=localhost
Socket=$SOCK
EOF

e2e_config good.ini VK_MARIADB vkcheck geheim-42
e2e_config badpass.ini VK_MARIADB vkcheck falsch
e2e_config nodsn.ini VK_NICHT_DA vkcheck geheim-42

e2e_case "three clients" good.ini ok 3
e2e_case "wrong password" badpass.ini connect 1045 28000 \
  "\\[unixODBC\\]\\[ma-[0-9.]+\\]Access denied for user 'vkcheck'@'localhost' \\(using password: YES\\)"
e2e_case "unknown data source" nodsn.ini connect 0 IM002 \
  '\[unixODBC\]\[Driver Manager\]Data source name not found[[:print:]]*'

my_admin -e 'TRUNCATE RODERADI.KRS112MND'
e2e_case "empty table" good.ini ok 0

# ER_NO_SUCH_TABLE, 1146: its status 1146 mod 256 is 122.
my_admin -e 'DROP TABLE RODERADI.KRS112MND'
e2e_case "missing table" good.ini count 1146

my_stop
e2e_case "server stopped" good.ini connect 2002 HY000 \
  "\\[unixODBC\\]\\[ma-[0-9.]+\\]Can't connect to local server through socket '$(e2e_literal "$SOCK")' \\(2\\)"

tl_finish
