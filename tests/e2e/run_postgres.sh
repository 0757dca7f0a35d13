#!/usr/bin/env bash
# The whole check against a PostgreSQL server of its own, started in the
# work folder on a Unix socket only, through psqlODBC, with a login role
# that authenticates by password (SCRAM).
# Usage: run_postgres.sh VALKORIS VALKORIS_ENCRYPT
set -u
HERE=$(cd "$(dirname "$0")" && pwd)
. "$HERE/../lib/testlib.sh"
. "$HERE/e2e_lib.sh"
. "$HERE/../lib/pg_server.sh"

pg_check && tl_need "$PG_BINDIR/pg_dump" sha256sum || exit 1
e2e_init "$1" "$2"
pg_init || exit 1

# The login role may change the table: the runs show that the check does not.
pg_client_table ALL "(1, 'Erster'), (2, 'Zweiter'), (3, 'Dritter')" || exit 1

db_fingerprint() {
  if [ -f "$PG/data/postmaster.pid" ]; then
    # A dump names a fresh random key in its \restrict lines every time.
    timeout 20 "$PG_BINDIR/pg_dump" -d meridolan | grep -v '^\\\(un\)\?restrict ' | sha256sum
  else
    echo "server stopped"
  fi
}

pg_data_source VK_PG || exit 1

tl_config "$E2E_ENCRYPT" good.ini VK_PG vkcheck geheim-42
tl_config "$E2E_ENCRYPT" badpass.ini VK_PG vkcheck falsch
tl_config "$E2E_ENCRYPT" nodsn.ini VK_NICHT_DA vkcheck geheim-42
# The record of PASS under a header line without a section, behind a good
# DATABASE record: it is taken for LOGIN too, so the password goes to the
# server as the user name, and the server names it in its refusal.
tl_record "$E2E_ENCRYPT" MERIDOLAN 12 DATABASE VK_PG shared.ini &&
  tl_record "$E2E_ENCRYPT" MERIDOLAN 12 PASS geheim-42 shared.rec &&
  { echo 'no section'; tail -n 1 shared.rec; } >> shared.ini || exit 1

sock_re=$(e2e_literal "\"$PG/sock/.s.PGSQL.5432\"")

e2e_case "three clients" good.ini 100 ok 3
e2e_case "wrong password" badpass.ini 99 connect 101 08001 \
  "\\[unixODBC\\]connection to server on socket $sock_re failed: FATAL:  password authentication failed for user \"vkcheck\"[[:space:]]*"
# The password never reaches the output: each occurrence in the driver's
# message is masked.
e2e_case "LOGIN from the record of PASS" shared.ini 99 connect 101 08001 \
  "\\[unixODBC\\]connection to server on socket $sock_re failed: FATAL:  password authentication failed for user \"\\*{9}\"[[:space:]]*"
e2e_case "unknown data source" nodsn.ini 99 connect 0 IM002 \
  '\[unixODBC\]\[Driver Manager\]Data source name not found[[:print:]]*'

pg_admin meridolan -c 'TRUNCATE roderadi.krs112mnd'
e2e_case "empty table" good.ini 100 ok 0

pg_admin meridolan -c 'DROP TABLE roderadi.krs112mnd'
e2e_case "missing table" good.ini 1 count 1

pg_stop
e2e_case "server stopped" good.ini 99 connect 101 08001 \
  "\\[unixODBC\\]connection to server on socket $sock_re failed: No such file or directory.*"

tl_finish
