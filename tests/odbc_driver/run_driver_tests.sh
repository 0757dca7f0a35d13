#!/usr/bin/env bash
# The whole check against the project's test ODBC driver, loaded by the real
# unixODBC driver manager: every outcome of connect, statement allocation,
# execution and fetch that a driver can produce, with the exact output and
# exit status of the tool and the calls that reached the driver.
# Usage: run_driver_tests.sh VALKORIS VALKORIS_ENCRYPT TEST_ODBC_DRIVER
set -u
VALKORIS=$(realpath "$1")
ENCRYPT=$(realpath "$2")
DRIVER=$(realpath "$3")
HERE=$(cd "$(dirname "$0")" && pwd)
. "$HERE/../lib/testlib.sh"
tl_workdir
ROOT=$TL_DIR

STARS='************************************************************'
STATEMENT='SELECT COUNT(*) FROM RODERADI.KRS112MND'
# Values of the configuration file; a case may override them.
DSN=TESTDSN
LOGIN=alice
PASS='p@ss w;rd'
# 23 characters fit a connection field, 24 do not. The 24-character name and
# its first 23 characters are both data sources, so a tool that cut the name
# instead of refusing it would still reach the driver and be caught.
LONG23=ABCDEFGHIJKLMNOPQRSTUVW
LONG24=ABCDEFGHIJKLMNOPQRSTUVWX

# A fresh folder for one case: driver and data sources, key, plan of the
# driver and configuration file; the working directory of the tool.
new_case() {
  local dir
  dir=$(mktemp -d "$ROOT/case.XXXXXX")
  cd "$dir" || exit 1
  printf '[ValkorisTestDriver]\nDriver = %s\n' "$DRIVER" > odbcinst.ini
  local name
  for name in TESTDSN "$LONG23" "$LONG24"; do
    printf '[%s]\nDriver = ValkorisTestDriver\n' "$name"
  done > odbc.ini
  export ODBCSYSINI=$dir ODBCINI=$dir/odbc.ini
  export VALKORIS_TESTDRV_PLAN=$dir/plan VALKORIS_TESTDRV_LOG=$dir/log
  printf '%s\n' "$@" > plan
  tl_key TESTKEY
  write_value MERIDOLAN 12 DATABASE "$DSN"
  write_value MERIDOLAN 12 LOGIN "$LOGIN"
  write_value MERIDOLAN 12 PASS "$PASS"
}

# The companion refuses connection values over 23 characters, so such a
# record is put together from the bare encrypted text.
write_value() {
  local section=$1 client=$2 key=$3 value=$4
  if [ "${#value}" -le 23 ]; then
    tl_record "$ENCRYPT" "$section" "$client" "$key" "$value"
  else
    tl_raw_record "$ENCRYPT" "$section" "$client" "$key" "$value"
  fi
}

# The calls of the log that the tool is answerable for, by short names:
# connect alloc alloc_error exec bind fetch free disconnect release.
expected_calls() {
  local word
  for word in "$@"; do
    case $word in
      connect) printf 'SQLConnect #2 server=[%s] user=[%s] auth=[%s]\n' "$DSN" "$LOGIN" "$PASS" ;;
      alloc) printf 'SQLAllocHandle STMT #3\n' ;;
      alloc_error) printf 'SQLAllocHandle STMT -> error\n' ;;
      exec) printf 'SQLExecDirect #3 [%s]\n' "$STATEMENT" ;;
      bind) printf 'SQLBindCol #3 column=1 type=-16 size=4\n' ;;
      fetch) printf 'SQLFetch #3\n' ;;
      free) printf 'SQLFreeHandle STMT #3\n' ;;
      disconnect) printf 'SQLDisconnect #2\n' ;;
      release) printf 'release STMT #3\n' ;;
    esac
  done
}

logged_calls() {
  [ -f log ] || return 0
  grep -E '^(SQLConnect|SQLAllocHandle STMT|SQLExecDirect|SQLBindCol|SQLFetch|SQLFreeHandle STMT|SQLDisconnect|release)' log
}

# check NAME STATUS OUTPUT CALLS: the last run's output (printf %b text) and
# status, and the calls that reached the driver (space-separated short names).
check() {
  local name=$1 status=$2 output=$3 calls=$4
  printf '%b' "$output" > want.txt
  tl_expect "$name" "$status" want.txt
  # shellcheck disable=SC2086
  expected_calls $calls > want_calls.txt
  logged_calls > got_calls.txt
  if ! cmp -s want_calls.txt got_calls.txt; then
    tl_fail "$name: driver calls" "$(diff want_calls.txt got_calls.txt)"
  fi
}

# run_case NAME STATUS OUTPUT CALLS PLAN: one run of the tool with the plan
# (space-separated key=value items).
run_case() {
  # shellcheck disable=SC2086
  new_case $5
  tl_run "$VALKORIS" MERIDOLAN.INI
  check "$1" "$2" "$3" "$4"
}

OK='connect alloc exec bind fetch disconnect release'
FETCHED='connect alloc exec bind fetch'
EXEC_FAILED='connect alloc exec free'
EXEC_ERROR='Fehler bei der Statementausfuehrung SQLCountKrs112Mnd.  sqlcode:'
COUNT_ERROR='Read Count von Roderadi.Krs122Mnd Error:'
REFUSED='Connect Error: SQLCode:'
DM='[unixODBC][Driver Manager]'

while IFS='|' read -r name status calls plan output; do
  run_case "$name" "$status" "$output" "$calls" "$plan"
done <<CASES
connect succeeds|100|$OK|count=42|Check DB - Connect OK (Mandant: 42)\n$STARS\n
connect succeeds with information|100|$OK|connect=info count=42|Check DB - Connect OK (Mandant: 42)\n$STARS\n
empty table|100|$OK||Check DB - Connect OK (Mandant: 0)\n$STARS\n
largest count|100|$OK|count=2147483647|Check DB - Connect OK (Mandant: 2147483647)\n$STARS\n
connect refused|99|connect|connect=error|$REFUSED 1045 sqlState: 28000 Msg: [unixODBC][testdrv] connection refused\nConnect Error: -1
connect refused, negative native code|99|connect|connect=error connect_native=-2147483648 connect_state=08001|$REFUSED -2147483648 sqlState: 08001 Msg: [unixODBC][testdrv] connection refused\nConnect Error: -1
connect refused, only the first of two records|99|connect|connect=error connect_msg=first connect_msg2=second|$REFUSED 1045 sqlState: 28000 Msg: [unixODBC]first\nConnect Error: -1
connect refused without a record|99|connect|connect=error_nodiag|$REFUSED 0 sqlState:  Msg: \nConnect Error: -1
driver cannot allocate its environment|99||driver_env=error|$REFUSED 0 sqlState: IM004 Msg: ${DM}Driver's SQLAllocHandle on SQL_HANDLE_HENV failed\nConnect Error: -1
driver cannot allocate its connection|99||driver_dbc=error|$REFUSED 0 sqlState: IM005 Msg: ${DM}Driver's SQLAllocHandle on SQL_HANDLE_DBC failed\nConnect Error: -1
statement handle not allocated|255|connect alloc_error|stmt_alloc=error|Fehler bei der Allokierung des DB-Statementhandles\n$COUNT_ERROR -1\n
execution succeeds with information|100|$OK|exec=info count=7|Check DB - Connect OK (Mandant: 7)\n$STARS\n
execution fails, positive code|42|$EXEC_FAILED|exec=error exec_native=42|$EXEC_ERROR 42\n$COUNT_ERROR 42\n
execution fails, negative code|52|$EXEC_FAILED|exec=error exec_native=-204|$EXEC_ERROR -204\n$COUNT_ERROR -204\n
execution fails, code 0|255|$EXEC_FAILED|exec=error exec_native=0|$EXEC_ERROR 0\n$COUNT_ERROR -1\n
execution fails without a record|255|$EXEC_FAILED|exec=error_nodiag|$EXEC_ERROR 0\n$COUNT_ERROR -1\n
execution fails, code 256 is 0 modulo 256|98|$EXEC_FAILED|exec=error exec_native=256|$EXEC_ERROR 256\n$COUNT_ERROR 256\n
execution fails, code 356 is 100 modulo 256|98|$EXEC_FAILED|exec=error exec_native=356|$EXEC_ERROR 356\n$COUNT_ERROR 356\n
execution fails, code -156 is 100 modulo 256|98|$EXEC_FAILED|exec=error exec_native=-156|$EXEC_ERROR -156\n$COUNT_ERROR -156\n
execution fails, smallest code|98|$EXEC_FAILED|exec=error exec_native=-2147483648|$EXEC_ERROR -2147483648\n$COUNT_ERROR -2147483648\n
execution without a result set: the fetch fails in the driver manager|255|connect alloc exec bind|exec=nodata|$COUNT_ERROR -1\n
fetch succeeds with information|100|$OK|fetch=info count=5|Check DB - Connect OK (Mandant: 5)\n$STARS\n
fetch returns no data|98|$FETCHED|fetch=nodata|$COUNT_ERROR 100\n
fetch fails|129|$FETCHED|fetch=error fetch_native=30081|$COUNT_ERROR 30081\n
fetch fails, code 0|255|$FETCHED|fetch=error fetch_native=0|$COUNT_ERROR -1\n
fetch fails without a record|255|$FETCHED|fetch=error_nodiag|$COUNT_ERROR -1\n
CASES

# A message longer than the tool's field: the driver manager keeps the first
# 512 characters of a driver's message and puts its prefix before them.
long=''
for ((i = 1; i <= 512; i++)); do long+=$((i % 10)); done
run_case "connect refused with a 1500-character message" 99 \
  "$REFUSED 1045 sqlState: 28000 Msg: [unixODBC]$long\nConnect Error: -1" connect \
  "connect=error connect_msg_len=1500"

# An unknown data source: the driver manager answers without loading a driver.
DSN=NOSUCHDSN run_case "unknown data source" 99 \
  "$REFUSED 0 sqlState: IM002 Msg: ${DM}Data source name not found and no default driver specified\nConnect Error: -1" \
  '' ''

# 23 characters reach SQLConnect whole; 24 are refused before any connection.
DSN=$LONG23 LOGIN=UUUUUUUUUUUUUUUUUUUUUU1 PASS='P;P P;P P;P P;P P;P P;2' \
  run_case "23-character values reach the driver whole" 100 \
  "Check DB - Connect OK (Mandant: 3)\n$STARS\n" "$OK" count=3
for key in DATABASE LOGIN PASS; do
  dsn=$DSN login=$LOGIN pass=$PASS
  case $key in
    DATABASE) dsn=$LONG24 ;;
    LOGIN) login=UUUUUUUUUUUUUUUUUUUUUU24 ;;
    PASS) pass='P;P P;P P;P P;P P;P P;24' ;;
  esac
  DSN=$dsn LOGIN=$login PASS=$pass run_case "24-character $key refused" 99 \
    "ERROR: $key ist laenger als 23 Zeichen\nConnect Error: -1" '' ''
done

tl_finish
