#!/usr/bin/env bash
# The whole check against a MariaDB server of its own, started in the work
# folder on a Unix socket only (no networking), through MariaDB
# Connector/ODBC, with a user that logs in by password.
# Usage: run_mariadb.sh VALKORIS VALKORIS_ENCRYPT
set -u
HERE=$(cd "$(dirname "$0")" && pwd)
. "$HERE/../lib/testlib.sh"
. "$HERE/e2e_lib.sh"
. "$HERE/../lib/mariadb_server.sh"

my_check && tl_need mariadb-dump sha256sum || exit 1
e2e_init "$1" "$2"
my_init || exit 1

# The user may change everything in RODERADI: the runs show that the check
# does not.
my_admin << 'SQL' || exit 1
CREATE DATABASE RODERADI;
CREATE TABLE RODERADI.KRS112MND (MANDANT INT PRIMARY KEY, NAME VARCHAR(40));
INSERT INTO RODERADI.KRS112MND VALUES (1, 'Erster'), (2, 'Zweiter'), (3, 'Dritter');
GRANT ALL ON RODERADI.* TO 'vkcheck'@'localhost';
SQL

db_fingerprint() {
  if [ -n "$(my_pid)" ]; then
    timeout 20 mariadb-dump --no-defaults -uroot --socket="$MY_SOCK" --skip-dump-date \
      --databases RODERADI | sha256sum
  else
    echo "server stopped"
  fi
}

my_data_source VK_MARIADB || exit 1

tl_config "$E2E_ENCRYPT" good.ini VK_MARIADB vkcheck geheim-42
tl_config "$E2E_ENCRYPT" badpass.ini VK_MARIADB vkcheck falsch
tl_config "$E2E_ENCRYPT" nodsn.ini VK_NICHT_DA vkcheck geheim-42

e2e_case "three clients" good.ini 100 ok 3
e2e_case "wrong password" badpass.ini 99 connect 1045 28000 \
  "\\[unixODBC\\]\\[ma-[0-9.]+\\]Access denied for user 'vkcheck'@'localhost' \\(using password: YES\\)"
e2e_case "unknown data source" nodsn.ini 99 connect 0 IM002 \
  '\[unixODBC\]\[Driver Manager\]Data source name not found[[:print:]]*'

my_admin -e 'TRUNCATE RODERADI.KRS112MND'
e2e_case "empty table" good.ini 100 ok 0

# ER_NO_SUCH_TABLE (1146) ends with 1146 modulo 256.
my_admin -e 'DROP TABLE RODERADI.KRS112MND'
e2e_case "missing table" good.ini 122 count 1146

my_stop
e2e_case "server stopped" good.ini 99 connect 2002 HY000 \
  "\\[unixODBC\\]\\[ma-[0-9.]+\\]Can't connect to local server through socket '$(e2e_literal "$MY_SOCK")' \\(2\\)"

tl_finish
