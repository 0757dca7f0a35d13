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
CHECK=$(realpath "$3")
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
# A wrong password of 2 characters that the server's refusal holds (in the
# user name).
tl_config "$E2E_ENCRYPT" shortpass.ini VK_PG vkcheck ck
tl_config "$E2E_ENCRYPT" nodsn.ini VK_NICHT_DA vkcheck geheim-42
# The record of PASS under a header line without a section, behind a good
# DATABASE record: it is taken for LOGIN too, so the password goes to the
# server as the user name, and the server names it in its refusal.
tl_record "$E2E_ENCRYPT" MERIDOLAN 12 DATABASE VK_PG shared.ini &&
  tl_record "$E2E_ENCRYPT" MERIDOLAN 12 PASS geheim-42 shared.rec &&
  { echo 'no section'; tail -n 1 shared.rec; } >> shared.ini || exit 1
# The same record with its section, but with client number 0.
{ head -n 2 shared.ini; head -n 1 shared.rec; tail -n 1 shared.rec | sed 's/^12;/0;/'; } > client0.ini

sock_re=$(e2e_literal "\"$PG/sock/.s.PGSQL.5432\"")

# ---- check_valkoris does not connect with values it cannot trust --------
# check NAME KEYFILE CONFIG STATUS REGEX: one plug-in run.
check() {
  tl_run "$CHECK" -k "$2" -f "$3"
  tl_expect_match "check_valkoris: $1" "$4" "$5"
  if grep -qF geheim-42 "$TL_OUT" "$TL_DIR/.err"; then
    tl_fail "check_valkoris: $1: the password is in the output" "$(cat "$TL_OUT")"
  fi
}
# The plug-in line, then the hint of a failure's fix.
P=' \| [^'$'\n'']+'$'\n''(hint: [^'$'\n'']+; then valkoris-diagnose [^'$'\n'']+'$'\n'')?$'
check "LOGIN from the record of PASS" valuekey shared.ini 3 \
  "^VALKORIS UNKNOWN - data source VK_PG: LOGIN comes from the record of PASS at line 3, which is taken for every key: not connected, so that the password is not sent as the user name; give that record a section in its header line$P"
check "LOGIN from the record of PASS with client number 0" valuekey client0.ini 3 \
  "^VALKORIS UNKNOWN - data source VK_PG: LOGIN comes from the record of PASS at line 3, which is taken for every key: not connected, so that the password is not sent as the user name; give that record a client number other than 0 in its entry line$P"
if grep -qF geheim-42 "$PG/server.log"; then
  tl_fail "check_valkoris: the password never reaches the server" "$(grep -F geheim-42 "$PG/server.log")"
fi
# A key other than the one the file was written with decrypts the data
# source name to bytes that are not text; a byte-order mark in front of the
# right key is such another key, and is named.
tl_key OTHERKEY other.key && tl_key $'\xEF\xBB\xBFTESTKEY' bom.key && tl_key TESTKEY || exit 1
NOT_TEXT='the data source name does not decrypt to text: the key file is probably not the one this file was written with'
check "another key" other.key good.ini 3 "^VALKORIS UNKNOWN - $NOT_TEXT$P"
check "the key with a byte-order mark" bom.key good.ini 3 \
  "^VALKORIS UNKNOWN - $NOT_TEXT \(the key file begins with a UTF-8 byte-order mark, which counts as part of the key\)$P"
# Written with the mark, read with the mark: the mark is part of a good key.
tl_key $'\xEF\xBB\xBFTESTKEY' bom.key && tl_config "$E2E_ENCRYPT" bom.ini VK_PG vkcheck geheim-42 &&
  tl_key TESTKEY || exit 1
check "values written with the byte-order mark" bom.key bom.ini 0 "^VALKORIS OK - data source VK_PG: 3 clients in "
# A password too short to be masked: the refusal's message is withheld.
check "a short password in the server's refusal" valuekey shortpass.ini 2 \
  "^VALKORIS CRITICAL - data source VK_PG: connect failed: SQL state 08001, native code 101: the driver's message is withheld: it contains the password, which is too short to be masked$P"

e2e_case "three clients" good.ini 100 ok 3
e2e_case "wrong password" badpass.ini 99 connect 101 08001 \
  "\\[unixODBC\\]connection to server on socket $sock_re failed: FATAL:  password authentication failed for user \"vkcheck\"[[:space:]]*"
# The password never reaches the output: each occurrence in the driver's
# message is masked.
e2e_case "LOGIN from the record of PASS" shared.ini 99 connect 101 08001 \
  "\\[unixODBC\\]connection to server on socket $sock_re failed: FATAL:  password authentication failed for user \"\\*{9}\"[[:space:]]*"
# valkoris keeps its call sequence: the server got the password as the user.
grep -qF 'user "geheim-42"' "$PG/server.log" ||
  tl_fail "valkoris sends the values it looked up" "$(tail -n 5 "$PG/server.log")"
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
