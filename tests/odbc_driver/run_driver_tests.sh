#!/usr/bin/env bash
# The whole check against the project's test ODBC driver, loaded by the real
# unixODBC driver manager: every outcome of connect, statement allocation,
# execution and fetch that a driver can produce, with the exact output and
# exit status of the tool and the calls that reached the driver. Then the
# driver's own scripting: a strict plan, delays, timeouts, attributes, several
# records and crashes, partly through a small probe application that sets
# timeouts and reads every record.
# Usage: run_driver_tests.sh VALKORIS VALKORIS_ENCRYPT TEST_ODBC_DRIVER ODBC_PROBE
set -u
VALKORIS=$(realpath "$1")
ENCRYPT=$(realpath "$2")
DRIVER=$(realpath "$3")
PROBE=$(realpath "$4")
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

# A driver that names the password in its message: each occurrence is
# masked, and so is its start where the driver manager cut a long message;
# a password of fewer than 4 characters is not masked.
PASS=geheimXY run_case "the password in the driver's message is masked" 99 \
  "$REFUSED 1045 sqlState: 28000 Msg: [unixODBC]********:********Z\nConnect Error: -1" connect \
  "connect=error connect_msg=geheimXY:geheimXYZ"
CUT=Sup3rSecretP9
PASS=$CUT new_case
tl_cut_password "a password that the driver manager's cut falls in is masked" "$CUT" plan \
  "$VALKORIS" MERIDOLAN.INI
PASS=abc run_case "a password of 3 characters is not masked" 99 \
  "$REFUSED 1045 sqlState: 28000 Msg: [unixODBC]abc:abc\nConnect Error: -1" connect \
  "connect=error connect_msg=abc:abc"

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

# ---- The plan is strict: a line the driver does not understand fails the
# connection with a record that names the line, so no such case can pass.
PLAN_ERROR="$REFUSED 0 sqlState: HY000 Msg: [unixODBC]test driver:"
run_case "misspelt plan key" 99 "$PLAN_ERROR bad plan line 1: unknown key [cuont]\nConnect Error: -1" \
  connect cuont=42
grep -qxF 'PLAN ERROR line 1: unknown key [cuont]' log || tl_fail "misspelt plan key: log" "$(cat log)"

while IFS='|' read -r name plan reason; do
  run_case "plan refused: $name" 99 "$PLAN_ERROR bad plan line $reason\nConnect Error: -1" connect "$plan"
  grep -qxF "PLAN ERROR line $reason" log || tl_fail "plan refused: $name: log" "$(cat log)"
done << 'CASES'
misspelt outcome|connect=sucess|1: bad value for connect: [sucess]
nodata is no connect outcome|connect=nodata|1: bad value for connect: [nodata]
a bad line after good ones|count=42 exec_dealy=1|2: unknown key [exec_dealy]
a line without =|count=42 noequals|2: no '=' in [noequals]
a count that is no number|count=12x|1: bad value for count: [12x]
a native code beyond 32 bits|exec=error exec_native=2147483648|2: bad value for exec_native: [2147483648]
a state of four characters|exec=error exec_state=4200|2: bad value for exec_state: [4200]
a negative delay|connect_delay=-1|1: bad value for connect_delay: [-1]
a delay without decimals after the point|fetch_delay=1.|1: bad value for fetch_delay: [1.]
a third record without a second|exec=error exec_msg=a exec_msg3=c|3: exec_msg3 without exec_msg2
a second record's state without its message|fetch=error fetch_state2=01000|2: fetch record 2 has no fetch_msg2
honor_timeouts is yes or no|honor_timeouts=true|1: bad value for honor_timeouts: [true]
CASES

new_case count=1
rm plan
tl_run "$VALKORIS" MERIDOLAN.INI
check "plan file missing" 99 "$PLAN_ERROR cannot read the plan $VALKORIS_TESTDRV_PLAN\nConnect Error: -1" connect

# Each data source can have its own plan, PLAN.DSN, applied after the plan:
# the other data sources of the same environment keep the plan's outcomes.
for dsn in TESTDSN "$LONG23"; do
  count=1
  [ "$dsn" = "$LONG23" ] && count=2
  DSN=$dsn new_case count=1
  printf 'count=2\n' > "plan.$LONG23"
  tl_run "$VALKORIS" MERIDOLAN.INI
  DSN=$dsn check "own plan of $dsn" 100 "Check DB - Connect OK (Mandant: $count)\n$STARS\n" "$OK"
done
new_case count=1
printf 'count=2\ncuont=3\n' > plan.TESTDSN
tl_run "$VALKORIS" MERIDOLAN.INI
check "a bad line in a data source's own plan" 99 \
  "$PLAN_ERROR bad plan line 2 of plan.TESTDSN: unknown key [cuont]\nConnect Error: -1" connect

now_ms() { echo $(($(date +%s%N) / 1000000)); }

# took NAME START LOW HIGH: the time since START (now_ms) lies within LOW and
# HIGH milliseconds.
took() {
  local ms=$(($(now_ms) - $2))
  if [ "$ms" -lt "$3" ] || [ "$ms" -gt "$4" ]; then
    tl_fail "$1: took $ms ms, expected $3 to $4"
  fi
}

# log_lines NAME REGEX TEXT: the log's lines that match REGEX are TEXT
# (printf %b).
log_lines() {
  printf '%b' "$3" > want_log.txt
  grep -E "$2" log > got_log.txt
  cmp -s want_log.txt got_log.txt || tl_fail "$1: log" "$(diff want_log.txt got_log.txt)"
}

# ---- Delays: decimal seconds, and "hang" that only a kill ends. The tool
# sets no timeouts, so honor_timeouts has nothing to cut.
start=$(now_ms)
run_case "each step delayed by 0.2 s" 100 "Check DB - Connect OK (Mandant: 8)\n$STARS\n" "$OK" \
  "#comment connect_delay=0.2 exec_delay=0.2 fetch_delay=0.2 count=8"
took "each step delayed by 0.2 s" "$start" 600 2500
log_lines "each step delayed by 0.2 s" '^delay' 'delay connect #2 0.2\ndelay exec #3 0.2\ndelay fetch #3 0.2\n'

for step in connect exec fetch; do
  case $step in
    connect) calls=connect last='delay connect #2 hang' ;;
    exec) calls='connect alloc exec' last='delay exec #3 hang' ;;
    fetch) calls=$FETCHED last='delay fetch #3 hang' ;;
  esac
  new_case honor_timeouts=yes "${step}_delay=hang"
  tl_run timeout 0.5 "$VALKORIS" MERIDOLAN.INI
  check "$step hangs until killed" 124 '' "$calls"
  [ "$(tail -n 1 log)" = "$last" ] || tl_fail "$step hangs until killed: last log line" "$(tail -n 1 log)"
done

# A crashed driver takes the process with it. A suite that runs the tool
# where a driver's signal is not the tool's status (the Windows build under
# Wine) names its reason in VALKORIS_SKIP_SIGNAL_CRASHES.
crash_steps='connect exec'
if [ -n "${VALKORIS_SKIP_SIGNAL_CRASHES:-}" ]; then
  echo "skipped: the crashing driver: $VALKORIS_SKIP_SIGNAL_CRASHES"
  crash_steps=
fi
for step in $crash_steps; do
  calls=connect
  [ $step = exec ] && calls='connect alloc exec'
  new_case "$step=crash"
  { tl_run "$VALKORIS" MERIDOLAN.INI; } 2> /dev/null
  check "$step crashes" $((128 + 11)) '' "$calls"
  case $(tail -n 1 log) in
    "crash $step #"[23]" SIGSEGV") ;;
    *) tl_fail "$step crashes: last log line" "$(tail -n 1 log)" ;;
  esac
done

# ---- Through the probe, which sets timeouts and reads every record; a
# timeout the driver fails to honour must not hold the tests:
# name|plan|steps|output|least ms|most ms
while IFS='|' read -r name plan steps output low high; do
  # shellcheck disable=SC2086
  new_case $plan
  start=$(now_ms)
  # shellcheck disable=SC2086
  tl_run timeout 10 "$PROBE" TESTDSN $steps
  tl_expect_text "$name" 0 "$output"
  took "$name" "$start" "$low" "$high"
done << CASES
login timeout cuts a hanging connect|honor_timeouts=yes connect_delay=hang|setconn=103,1 connect|setconn=103,1 rc=0\nconnect rc=-1\n  [1] HYT00 0 [unixODBC]Timeout expired\n|1000|2500
query timeout cuts exec, native code from the plan|honor_timeouts=yes exec_delay=5 timeout_native=-2|connect alloc setstmt=0,1 exec|connect rc=0\nalloc rc=0\nsetstmt=0,1 rc=0\nexec rc=-1\n  [1] HYT00 -2 Timeout expired\n|1000|2500
query timeout cuts a hanging fetch|honor_timeouts=yes fetch_delay=hang|connect alloc setstmt=0,1 exec fetch|connect rc=0\nalloc rc=0\nsetstmt=0,1 rc=0\nexec rc=0\nfetch rc=-1\n  [1] HYT00 0 Timeout expired\n|1000|2500
a delay within the timeout ends as planned|honor_timeouts=yes exec_delay=0.3 exec=error|connect alloc setstmt=0,3 exec|connect rc=0\nalloc rc=0\nsetstmt=0,3 rc=0\nexec rc=-1\n  [1] 42S02 -204 [testdrv] table not found\n|300|1800
without honor_timeouts the login timeout is ignored|connect_delay=1.2|setconn=103,1 connect|setconn=103,1 rc=0\nconnect rc=0\n|1200|2700
four records of a failed execution|exec=error exec_msg=first exec_msg2=second exec_state2=01S02 exec_msg3=third exec_native3=7 exec_msg4=fourth|connect alloc exec|connect rc=0\nalloc rc=0\nexec rc=-1\n  [1] 42S02 -204 first\n  [2] 01S02 -204 second\n  [3] 42S02 7 third\n  [4] 42S02 -204 fourth\n|0|1500
three records of a refused connection, copied by the driver manager|connect=error connect_msg=a connect_msg2=b connect_msg3=c connect_state3=08S01|connect|connect rc=-1\n  [1] 28000 1045 [unixODBC]a\n  [2] 28000 1045 [unixODBC]b\n  [3] 08S01 1045 [unixODBC]c\n|0|1500
CASES

# The attributes reach the driver: a login timeout set before the connection
# is passed on just before SQLConnect; a query timeout goes straight through.
new_case honor_timeouts=yes connect_delay=0.1 exec_delay=hang
tl_run timeout 10 "$PROBE" TESTDSN setconn=103,7 connect alloc setstmt=0,1 exec
log_lines "timeouts in the log" '^(SQLSetConnectAttr|SQLConnect|SQLSetStmtAttr|SQLExecDirect|delay|timeout)' \
  "SQLSetConnectAttr #2 attr=103 value=7\nSQLConnect #2 server=[TESTDSN] user=[probe] auth=[probe]
delay connect #2 0.1\nSQLSetStmtAttr #3 attr=0 value=1\nSQLExecDirect #3 [$STATEMENT]
delay exec #3 hang\ntimeout exec #3 after 1 s\n"

# A wait goes on through signals that interrupt the sleep.
new_case connect_delay=1
start=$(now_ms)
"$PROBE" TESTDSN connect > probe.out 2>&1 &
pid=$!
if tl_wait_for 5 grep -q '^delay connect' log; then
  for i in 1 2 3; do
    kill -USR1 "$pid" 2> /dev/null
    sleep 0.1
  done
fi
wait "$pid"
# shellcheck disable=SC2034 # read by tl_expect_text
TL_STATUS=$? TL_OUT=$PWD/probe.out
tl_expect_text "a delay survives signals" 0 'connect rc=0\n'
took "a delay survives signals" "$start" 1000 2500

tl_finish
