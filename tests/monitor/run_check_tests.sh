#!/usr/bin/env bash
# check_valkoris through the project's test ODBC driver (delays, hangs,
# crashes, refusals, failed counts) and real SQLite, PostgreSQL and MariaDB
# data sources (servers started in the work folder): every state, the time
# bound on a hung connect and a hung query, several files with mixed results
# and -j, bad arguments, the output file, and texts that try to break the
# formats. Every output is then read by real parsers: JSON by Python's json
# module and the Prometheus text by the Prometheus client library's parser
# (check_formats.py), the plug-in line and its performance data by the
# monitoring plug-in library's parser (check_plugin.pl). In JSON, "status"
# must equal the exit status of valkoris on the same file; no output holds a
# password or the key.
# Usage: run_check_tests.sh CHECK_VALKORIS VALKORIS VALKORIS_ENCRYPT TEST_ODBC_DRIVER SQLITE_EXTENSION
# MONITOR_TEST_KEEP=DIR copies every run's output and expectations to DIR.
set -u
CHECK=$(realpath "$1")
VALKORIS=$(realpath "$2")
ENCRYPT=$(realpath "$3")
DRIVER=$(realpath "$4")
EXTENSION=$(realpath "$5")
HERE=$(cd "$(dirname "$0")" && pwd)
. "$HERE/../lib/testlib.sh"
. "$HERE/../lib/pg_server.sh"
. "$HERE/../lib/mariadb_server.sh"

# The parsers come from Debian's packages, for Debian's interpreter.
PYTHON=/usr/bin/python3
tl_need "$PYTHON" perl sqlite3 strace jq || exit 1
"$PYTHON" -c 'import prometheus_client' 2> /dev/null ||
  { echo "missing prerequisite: python3-prometheus-client"; exit 1; }
perl -MMonitoring::Plugin::Performance -e 1 2> /dev/null ||
  { echo "missing prerequisite: libmonitoring-plugin-perl"; exit 1; }
pg_check && my_check || exit 1

tl_workdir valkoris-monitor-test
umask 022
tl_key TESTKEY || exit 1
tl_odbc_init || exit 1
tl_odbc_register ValkorisTestDriver "$DRIVER" || exit 1
export VALKORIS_TESTDRV_PLAN=$TL_DIR/plan VALKORIS_TESTDRV_LOG=$TL_DIR/driver.log
: > plan
mkdir runs
MANIFEST=$TL_DIR/manifest
: > "$MANIFEST"

# Every password of the files below, and the key: none may appear in any
# output.
PASS='p@ss w;rd'
LONG23=ABCDEFGHIJKLMNOPQRSTUVW
LONG24=ABCDEFGHIJKLMNOPQRSTUVWX
LONGPASS=pw-of-24-characters-xyz!
HIDDEN=hidden-secret-1
CUT=Sup3rSecretP9
SECRETS=("$PASS" "$LONGPASS" "$HIDDEN" "$CUT" geheim-42 falsch-1 falsch-2 nichts-9 sqlite-pw-77 TESTKEY)
# The text in place of a driver's message that holds a password too short
# to be masked.
WITHHELD="the driver's message is withheld: it contains the password, which is too short to be masked"

# The data source each configuration file shows: hexadecimal bytes, or
# "hidden"; files not listed show none ("null").
declare -A DSN_OF=()
# The message of a failure that a file's check must report, hexadecimal.
declare -A MSG_OF=()
hex() { printf '%s' "$1" | od -An -v -tx1 | tr -d ' \n'; }

# td_source DSN [PLAN LINE...]: a data source of the test driver with a plan
# of its own (the driver reads plan.DSN after the common plan).
td_source() {
  local dsn=$1
  shift
  tl_data_source "$dsn" ValkorisTestDriver || exit 1
  printf '%s\n' "$@" > "plan.$dsn"
}

# ini FILE DSN [LOGIN [PASS]]: the three records the check looks up.
ini() {
  tl_config "$ENCRYPT" "$1" "$2" "${3:-alice}" "${4:-$PASS}" || exit 1
  DSN_OF[$1]=$(hex "$2")
}

# ---- data sources and configuration files -------------------------------

td_source T_OK count=4
ini ok.ini T_OK
td_source T_SLOW count=2 connect_delay=0.6
ini slow.ini T_SLOW
td_source T_REFUSED connect=error
ini refused.ini T_REFUSED
td_source T_NODIAG connect=error_nodiag
ini nodiag.ini T_NODIAG
td_source T_RECORDS connect=error connect_msg=first connect_msg2=second connect_state2=08S01 \
  connect_native2=7 "connect_msg3=third | with a bar"
ini records.ini T_RECORDS
ini nodsn.ini T_NOT_CONFIGURED
# A driver that names a password of 2 characters: the record's message is
# withheld; the same message without the password is shown.
td_source T_SHORT connect=error "connect_msg=password ab is wrong"
ini short.ini T_SHORT alice ab
MSG_OF[short.ini]=$(hex "$WITHHELD")
ini short_other.ini T_SHORT alice zq
MSG_OF[short_other.ini]=$(hex "[unixODBC]password ab is wrong")
# The message of T_CUT comes from tl_cut_password.
td_source T_CUT
ini cut.ini T_CUT alice "$CUT"
tl_odbc_register MissingDriver /nonexistent/libmissing.so || exit 1
tl_data_source T_MISSING_DRIVER MissingDriver || exit 1
ini missing_driver.ini T_MISSING_DRIVER
td_source T_TABLE exec=error exec_native=1146 exec_state=42S02 "exec_msg=Table 'RODERADI.KRS112MND' doesn't exist"
ini table.ini T_TABLE
td_source T_EXEC_NODIAG exec=error_nodiag
ini exec_nodiag.ini T_EXEC_NODIAG
td_source T_EXEC356 exec=error exec_native=356
ini exec356.ini T_EXEC356
td_source T_QUERY_TIMEOUT exec=error exec_state=HYT00 "exec_msg=Query timeout expired"
ini query_timeout.ini T_QUERY_TIMEOUT
td_source T_FETCH fetch=error
ini fetch.ini T_FETCH
td_source T_NOROW fetch=nodata
ini norow.ini T_NOROW
td_source T_NOSTMT stmt_alloc=error
ini nostmt.ini T_NOSTMT
td_source T_HANG_CONNECT connect_delay=hang
ini hang_connect.ini T_HANG_CONNECT
for i in 1 2 3 4; do cp hang_connect.ini "hang$i.ini" && DSN_OF[hang$i.ini]=$(hex T_HANG_CONNECT); done
td_source T_HANG_EXEC exec_delay=hang
ini hang_exec.ini T_HANG_EXEC
td_source T_HANG_FETCH fetch_delay=hang
ini hang_fetch.ini T_HANG_FETCH
td_source T_POLITE connect_delay=hang honor_timeouts=yes
ini polite.ini T_POLITE
td_source T_CRASH_CONNECT connect=crash
ini crash_connect.ini T_CRASH_CONNECT
td_source T_CRASH_EXEC exec=crash
ini crash_exec.ini T_CRASH_EXEC
td_source "$LONG23" count=1
# Values the companion refuses: 24 characters.
: > long_dsn.ini
tl_raw_record "$ENCRYPT" MERIDOLAN 12 DATABASE "$LONG24" long_dsn.ini &&
  tl_record "$ENCRYPT" MERIDOLAN 12 LOGIN alice long_dsn.ini &&
  tl_record "$ENCRYPT" MERIDOLAN 12 PASS "$PASS" long_dsn.ini || exit 1
DSN_OF[long_dsn.ini]=$(hex "$LONG24")
: > long_pass.ini
tl_record "$ENCRYPT" MERIDOLAN 12 DATABASE "$LONG23" long_pass.ini &&
  tl_record "$ENCRYPT" MERIDOLAN 12 LOGIN alice long_pass.ini &&
  tl_raw_record "$ENCRYPT" MERIDOLAN 12 PASS "$LONGPASS" long_pass.ini || exit 1
DSN_OF[long_pass.ini]=$(hex "$LONG23")
# A header line without a section (fewer than two ';') is taken for every
# key: the data source name is then the password, and is not shown, and
# the check does not connect.
tl_raw_record "$ENCRYPT" MERIDOLAN 12 PASS "$HIDDEN" hidden.rec || exit 1
{ echo 'no section'; tail -n 1 hidden.rec; } > hidden.ini
DSN_OF[hidden.ini]=hidden
# A file saved as UTF-16 by an editor: that is told before the record
# rules, whose advice would be wrong for it.
{ printf '\377\376'; iconv -f ASCII -t UTF-16LE ok.ini; } > utf16.ini
DSN_OF[utf16.ini]=hidden
mkdir folder.ini
mkfifo fifo.ini

# Texts that try to break the formats: quotes, backslash, '|', tab, a
# control byte and bytes that are not UTF-8, in a data source name, in a
# driver's message and in a file name (with a line feed too).
WEIRD_DSN=$'q"b\\p|t\tc\x01\xff\xe2\x82.'
ini weird_dsn.ini "$WEIRD_DSN"
# A data source name that is not text is not connected to, and shown nowhere.
unset 'DSN_OF[weird_dsn.ini]'
WEIRD_MSG=$'say "no" \\ to | and\ttabs, \x07bell, \xe9t\xe9, cut \xf0\x9f\x98'
td_source T_WEIRD exec=error "exec_msg=$WEIRD_MSG"
ini weird_msg.ini T_WEIRD
MSG_OF[weird_msg.ini]=$(hex "$WEIRD_MSG")
WEIRD_FILE=$'we"ird\\ |name\n\xff.ini'
cp ok.ini "$WEIRD_FILE"
DSN_OF[$WEIRD_FILE]=$(hex T_OK)
# Names that differ only in a tab and a blank, or in two bytes that are not
# UTF-8: each keeps a series of its own.
NEAR=($'near\tby.ini' 'near by.ini' $'near\xfe.ini' $'near\xff.ini')
for f in "${NEAR[@]}"; do cp ok.ini "$f" && DSN_OF[$f]=$(hex T_OK); done

# SQLite: the database file attached as RODERADI by the extension.
sqlite3 meridolan.db "CREATE TABLE KRS112MND (MANDANT INTEGER PRIMARY KEY, NAME TEXT);
  INSERT INTO KRS112MND VALUES (1, 'Erster'), (2, 'Zweiter'), (3, 'Dritter');" || exit 1
sqlite3 empty.db "CREATE TABLE OTHER (X INTEGER);" || exit 1
tl_sqlite_data_source VK_SQLITE "$TL_DIR/meridolan.db" "$EXTENSION" NoCreat=1 || exit 1
tl_sqlite_data_source VK_SQLITE_EMPTY "$TL_DIR/empty.db" "$EXTENSION" NoCreat=1 || exit 1
ini sqlite.ini VK_SQLITE sqliteuser sqlite-pw-77
ini sqlite_notable.ini VK_SQLITE_EMPTY sqliteuser sqlite-pw-77

# PostgreSQL: five clients; a second database without the table.
pg_init || exit 1
pg_client_table SELECT "(1, 'a'), (2, 'b'), (3, 'c'), (4, 'd'), (5, 'e')" || exit 1
pg_admin postgres -c 'CREATE DATABASE leer' || exit 1
# The time bound the README recommends: psqlODBC refuses a login timeout
# on top of it, so the check leaves it to the data source.
pg_data_source VK_PG Pqopt=connect_timeout=3 || exit 1
tl_data_source VK_PG_EMPTY "$TL_PG_DRIVER" "Servername=$PG/sock" Port=5432 Database=leer || exit 1
ini pg.ini VK_PG vkcheck geheim-42
ini pg_badpass.ini VK_PG vkcheck falsch-1
ini pg_notable.ini VK_PG_EMPTY vkcheck geheim-42

# MariaDB: two clients; a login without the right to read them.
my_init || exit 1
my_admin << 'SQL' || exit 1
CREATE DATABASE RODERADI;
CREATE TABLE RODERADI.KRS112MND (MANDANT INT PRIMARY KEY, NAME VARCHAR(40));
INSERT INTO RODERADI.KRS112MND VALUES (1, 'Erster'), (2, 'Zweiter');
GRANT SELECT ON RODERADI.KRS112MND TO 'vkcheck'@'localhost';
CREATE USER 'vknone'@'localhost' IDENTIFIED BY 'nichts-9';
SQL
my_data_source VK_MY Database=RODERADI || exit 1
my_data_source VK_MY_NODB || exit 1
ini my.ini VK_MY vkcheck geheim-42
ini my_badpass.ini VK_MY vkcheck falsch-2
ini my_noright.ini VK_MY_NODB vknone nichts-9

# ---- runs ------------------------------------------------------------------

# valkoris's exit status for a file, run once per file (in this folder,
# where valkoris-under-test finds its key file).
declare -A VALKORIS_STATUS=()
valkoris_status() {
  local file=$1
  if [ -z "${VALKORIS_STATUS[$file]:-}" ]; then
    ASAN_OPTIONS=${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0 timeout 20 "$VALKORIS" "$file" \
      > /dev/null 2>&1 < /dev/null
    VALKORIS_STATUS[$file]=$?
  fi
  printf '%s' "${VALKORIS_STATUS[$file]}"
}

RUN=0
# run_case NAME EXIT ARGS EXPECT REGEX SECONDS FORMATS FILE...
#   EXPECT: STATE/STEP/STATUS/CLIENTS for each file (STEP with _ for
#   spaces; STATUS "v" for valkoris's status on the file, "null" or a
#   number; CLIENTS a number or "-"); REGEX: the plug-in output's first
#   line; SECONDS: "MIN-MAX" wall time of the run, or "-"; FORMATS: "all"
#   or a list.
run_case() {
  local name=$1 exit=$2 args=$3 expect=$4 regex=$5 seconds=$6 formats=$7
  shift 7
  local files=("$@") fileargs=() f i
  for f in "${files[@]}"; do fileargs+=(-f "$f"); done
  RUN=$((RUN + 1))
  local dir=runs/$RUN
  mkdir "$dir"
  # The expectations, one line per file.
  local items state step status clients
  read -ra items <<< "$expect"
  [ ${#items[@]} = ${#files[@]} ] || { tl_fail "$name: the table names ${#files[@]} files"; return; }
  for i in "${!files[@]}"; do
    IFS=/ read -r state step status clients <<< "${items[i]}"
    f=${files[i]}
    [ "$status" = v ] && status=$(valkoris_status "$f")
    printf '%s %s %s %s %s %s %s\n' "$state" "$step" "$status" "$clients" "$(hex "$f")" \
      "${DSN_OF[$f]:-null}" "${MSG_OF[$f]:--}"
  done > "$dir/expect"
  [ "$formats" = all ] && formats="plugin json prometheus checkmk"
  local format start elapsed
  for format in $formats; do
    start=$EPOCHREALTIME
    # shellcheck disable=SC2086
    tl_run "$CHECK" -k valuekey --format "$format" $args "${fileargs[@]}"
    elapsed=$(awk -v a="$start" -v b="$EPOCHREALTIME" 'BEGIN { printf "%.3f", b - a }')
    cp "$TL_OUT" "$dir/$format.out"
    cp "$TL_DIR/.err" "$dir/$format.err"
    echo "$dir/$format.out $format $dir/expect" >> "$MANIFEST"
    if [ "$TL_STATUS" != "$exit" ]; then
      tl_fail "$name ($format)" "status $TL_STATUS, expected $exit" "$(head -c 600 "$TL_OUT")"
    else
      tl_pass
    fi
    if [ -s "$TL_DIR/.err" ]; then
      tl_fail "$name ($format): nothing on standard error" "$(head -c 600 "$TL_DIR/.err")"
    fi
    if [ "$format" = plugin ]; then
      local first
      first=$(head -n 1 "$TL_OUT")
      [[ $first =~ $regex ]] && tl_pass || tl_fail "$name: first line" "$first" "does not match $regex"
      if [ "$seconds" != - ] && ! awk -v t="$elapsed" -v r="$seconds" 'BEGIN {
           split(r, b, "-"); exit !(t >= b[1] && t <= b[2]) }'; then
        tl_fail "$name: took $elapsed s, expected $seconds s"
      fi
    fi
  done
}

S='[0-9]+\.[0-9]{3} s'                                       # seconds in the text
P=' \| .+$'                                                  # performance data
DM='\[unixODBC\]\[Driver Manager\]'
# NAME~EXIT~ARGS~EXPECT~FIRST LINE~SECONDS~FORMATS~FILES
while IFS='~' read -r name exit args expect regex seconds formats files; do
  [ -z "$name" ] && continue
  # shellcheck disable=SC2086
  eval "set -- $files"
  run_case "$name" "$exit" "$args" "$expect" "$regex" "$seconds" "$formats" "$@"
done << CASES
ok~0~~OK/done/v/4~^VALKORIS OK - data source T_OK: 4 clients in $S$P~-~all~ok.ini
slower than -w~1~-w 0.3 -c 5~WARNING/done/v/2~^VALKORIS WARNING - data source T_SLOW: 2 clients in $S, slower than 0\.3 s$P~0.5-3~all~slow.ini
slower than -c~2~-w 0.1 -c 0.3~CRITICAL/done/v/2~^VALKORIS CRITICAL - data source T_SLOW: 2 clients in $S, slower than 0\.3 s$P~-~all~slow.ini
too few clients~2~--min-clients 5~CRITICAL/done/v/4~^VALKORIS CRITICAL - data source T_OK: 4 clients in $S, fewer than 5 \| .*'clients'=4;;5:;0$~-~all~ok.ini
just enough clients~0~--min-clients=4 -w 5 -c 9~OK/done/v/4~^VALKORIS OK - data source T_OK: 4 clients in $S \| 'time'=[0-9.]+s;5;9;0 .*'clients'=4;;4:;0$~-~plugin~ok.ini
refused~2~~CRITICAL/connect/v/-~^VALKORIS CRITICAL - data source T_REFUSED: connect failed: SQL state 28000, native code 1045: \[unixODBC\]\[testdrv\] [^|]+$P~-~all~refused.ini
short password in the message~2~~CRITICAL/connect/v/-~^VALKORIS CRITICAL - data source T_SHORT: connect failed: SQL state 28000, native code 1045: $WITHHELD$P~-~all~short.ini
short password not in the message~2~~CRITICAL/connect/v/-~^VALKORIS CRITICAL - data source T_SHORT: connect failed: SQL state 28000, native code 1045: \[unixODBC\]password ab is wrong$P~-~all~short_other.ini
refused without a record~2~~CRITICAL/connect/v/-~^VALKORIS CRITICAL - data source T_NODIAG: connect failed: no diagnostic record$P~-~all~nodiag.ini
driver library missing~2~~CRITICAL/connect/v/-~^VALKORIS CRITICAL - data source T_MISSING_DRIVER: connect failed: SQL state 01000, native code 0: ${DM}Can't open lib '/nonexistent/libmissing\.so' : file not found$P~-~all~missing_driver.ini
unknown data source~2~~CRITICAL/connect/v/-~^VALKORIS CRITICAL - data source T_NOT_CONFIGURED: connect failed: SQL state IM002, native code 0: ${DM}Data source name not found[^|]*$P~-~all~nodsn.ini
DATABASE too long~3~~UNKNOWN/connect/v/-~^VALKORIS UNKNOWN - data source $LONG24: DATABASE is longer than 23 characters$P~-~all~long_dsn.ini
PASS too long~3~~UNKNOWN/connect/v/-~^VALKORIS UNKNOWN - data source $LONG23: PASS is longer than 23 characters$P~-~all~long_pass.ini
hidden data source~3~~UNKNOWN/lookup/null/-~^VALKORIS UNKNOWN - data source not shown: DATABASE and LOGIN come from the record of PASS at line 1, which is taken for every key: not connected, so that the password is not sent as the data source name and the user name; give that record a section in its header line$P~-~all~hidden.ini
missing table~2~~CRITICAL/count/v/-~^VALKORIS CRITICAL - data source T_TABLE: count failed: SQL state 42S02, native code 1146: Table 'RODERADI.KRS112MND' doesn't exist$P~-~all~table.ini
count failed without a record~2~~CRITICAL/count/v/-~^VALKORIS CRITICAL - data source T_EXEC_NODIAG: count failed: no diagnostic record$P~-~all~exec_nodiag.ini
count failed, code 356~2~~CRITICAL/count/v/-~^VALKORIS CRITICAL - data source T_EXEC356: count failed: SQL state 42S02, native code 356: ~-~all~exec356.ini
driver's query timeout~2~~CRITICAL/count/v/-~^VALKORIS CRITICAL - data source T_QUERY_TIMEOUT: count failed: SQL state HYT00, native code [0-9-]+: [^|]*Query timeout expired$P~-~plugin prometheus json~query_timeout.ini
fetch failed~2~~CRITICAL/count/v/-~^VALKORIS CRITICAL - data source T_FETCH: count failed: SQL state HY000, native code 30081: ~-~all~fetch.ini
no row~2~~CRITICAL/count/v/-~^VALKORIS CRITICAL - data source T_NOROW: count returned no row \(fetch return code 100\)$P~-~all~norow.ini
no statement handle~2~~CRITICAL/count/v/-~^VALKORIS CRITICAL - data source T_NOSTMT: count failed: no statement handle$P~-~all~nostmt.ini
missing configuration file~3~~UNKNOWN/configuration_file/v/-~^VALKORIS UNKNOWN - configuration file nope\.ini cannot be opened: No such file or directory$P~-~all~nope.ini
configuration file is a folder~3~~UNKNOWN/configuration_file/v/-~^VALKORIS UNKNOWN - configuration file folder\.ini cannot be opened: not a regular file$P~-~all~folder.ini
configuration file is a FIFO~3~-t 2~UNKNOWN/configuration_file/v/-~^VALKORIS UNKNOWN - configuration file fifo\.ini cannot be opened: not a regular file$P~0-1~all~fifo.ini
hung connect~2~-t 1~CRITICAL/connect/null/-~^VALKORIS CRITICAL - data source T_HANG_CONNECT: connect did not answer within 1 s \| 'time'=1\.[0-9]+s;;;0 'connect_time'=U;;;0 'query_time'=U;;;0 'clients'=U;;;0$~0.95-1.5~plugin json prometheus~hang_connect.ini
hung query~2~-t 1.5~CRITICAL/count/null/-~^VALKORIS CRITICAL - data source T_HANG_EXEC: count did not answer within 1\.5 s \| 'time'=1\.[0-9]+s;;;0 'connect_time'=[0-9.]+s;;;0 'query_time'=U;;;0 'clients'=U;;;0$~1.45-2~plugin json~hang_exec.ini
hung fetch~2~-t 1~CRITICAL/count/null/-~^VALKORIS CRITICAL - data source T_HANG_FETCH: count did not answer within 1 s$P~0.95-1.5~plugin json~hang_fetch.ini
driver keeps to the timeout~2~-t 2.5~CRITICAL/connect/99/-~^VALKORIS CRITICAL - data source T_POLITE: connect failed: SQL state HYT00, native code 0: \[unixODBC\]Timeout expired$P~1.9-2.4~plugin json~polite.ini
driver crashes in connect~2~~CRITICAL/connect/null/-~^VALKORIS CRITICAL - data source T_CRASH_CONNECT: the driver crashed \(signal 11, [^)]+\) during connect$P~-~all~crash_connect.ini
driver crashes in the count~2~~CRITICAL/count/null/-~^VALKORIS CRITICAL - data source T_CRASH_EXEC: the driver crashed \(signal 11, [^)]+\) during count$P~-~all~crash_exec.ini
SQLite~0~~OK/done/v/3~^VALKORIS OK - data source VK_SQLITE: 3 clients in $S$P~-~all~sqlite.ini
SQLite without the table~2~~CRITICAL/count/v/-~^VALKORIS CRITICAL - data source VK_SQLITE_EMPTY: count failed: SQL state HY000, native code 1: \[SQLite\]no such table: RODERADI\.KRS112MND[^|]*$P~-~all~sqlite_notable.ini
PostgreSQL~0~~OK/done/v/5~^VALKORIS OK - data source VK_PG: 5 clients in $S$P~-~all~pg.ini
PostgreSQL, wrong password~2~~CRITICAL/connect/v/-~^VALKORIS CRITICAL - data source VK_PG: connect failed: SQL state 08001, native code 101: \[unixODBC\]connection to server on socket [^|]+ failed: FATAL:  password authentication failed for user "vkcheck"[^|]*$P~-~all~pg_badpass.ini
PostgreSQL without the table~2~~CRITICAL/count/v/-~^VALKORIS CRITICAL - data source VK_PG_EMPTY: count failed: SQL state 42P01, native code 1: ERROR: relation "roderadi\.krs112mnd" does not exist[^|]*$P~-~all~pg_notable.ini
MariaDB~0~~OK/done/v/2~^VALKORIS OK - data source VK_MY: 2 clients in $S$P~-~all~my.ini
MariaDB, wrong password~2~~CRITICAL/connect/v/-~^VALKORIS CRITICAL - data source VK_MY: connect failed: SQL state 28000, native code 1045: [^|]*Access denied for user 'vkcheck'@'localhost'[^|]*$P~-~all~my_badpass.ini
MariaDB, no right on the table~2~~CRITICAL/count/v/-~^VALKORIS CRITICAL - data source VK_MY_NODB: count failed: SQL state 42000, native code 1142: [^|]*SELECT command denied[^|]*$P~-~all~my_noright.ini
time below a range~1~-w 10: -c 0:86400~WARNING/done/v/4~^VALKORIS WARNING - data source T_OK: 4 clients in $S, faster than 10 s \| 'time'=[0-9.]+s;10:;0:86400;0 ~-~all~ok.ini
time inside an @ range~2~-w 0.1 -c @0.30:5~CRITICAL/done/v/2~^VALKORIS CRITICAL - data source T_SLOW: 2 clients in $S, between 0\.3 and 5 s \| 'time'=[0-9.]+s;0\.1;@0\.3:5;0 ~0.5-3~plugin json~slow.ini
time ranges not reached~0~-w 0:5 -c @10:20~OK/done/v/4~^VALKORIS OK - data source T_OK: 4 clients in $S \| 'time'=[0-9.]+s;0:5;@10:20;0 ~-~plugin~ok.ini
clients below a warning range~1~--clients-warning 5:10 -c 5~WARNING/done/v/4~^VALKORIS WARNING - data source T_OK: 4 clients in $S, fewer than 5 \| 'time'=[0-9.]+s;;5;0 .*'clients'=4;5:10;;0$~-~all~ok.ini
clients above a critical range~2~--clients-warning 3 --clients-critical 0:3~CRITICAL/done/v/4~^VALKORIS CRITICAL - data source T_OK: 4 clients in $S, more than 3 \| .*'clients'=4;3;0:3;0$~-~all~ok.ini
clients inside an @ range~2~--clients-critical @1:4~CRITICAL/done/v/4~^VALKORIS CRITICAL - data source T_OK: 4 clients in $S, between 1 and 4 \| .*'clients'=4;;@1:4;0$~-~plugin json~ok.ini
mixed files~2~-w 0.3 -j 3~OK/done/v/4 WARNING/done/v/2 CRITICAL/connect/v/- UNKNOWN/configuration_file/v/- OK/done/v/3 OK/done/v/5 OK/done/v/2~^VALKORIS CRITICAL - 7 files: 1 CRITICAL, 1 WARNING, 1 UNKNOWN, 4 OK \| 'time_ok\.ini'=.* 'clients_my\.ini'=2;;;0$~-~all~ok.ini slow.ini refused.ini nope.ini sqlite.ini pg.ini my.ini
four hung files at once~2~-t 1 -j 4~CRITICAL/connect/null/- CRITICAL/connect/null/- CRITICAL/connect/null/- CRITICAL/connect/null/-~^VALKORIS CRITICAL - 4 files: 4 CRITICAL$P~0.95-1.6~plugin json~hang1.ini hang2.ini hang3.ini hang4.ini
two at a time~2~-t 1 -j 2~CRITICAL/connect/null/- CRITICAL/connect/null/- CRITICAL/connect/null/- CRITICAL/connect/null/-~^VALKORIS CRITICAL - 4 files: 4 CRITICAL$P~1.95-2.6~plugin~hang1.ini hang2.ini hang3.ini hang4.ini
UTF-16 configuration file~3~~UNKNOWN/lookup/null/-~^VALKORIS UNKNOWN - data source not shown: configuration file utf16\.ini is UTF-16, little-endian, which the lookup reads as single bytes: its records are not the ones an editor shows$P~-~all~utf16.ini
weird data source name~3~~UNKNOWN/lookup/null/-~^VALKORIS UNKNOWN - the data source name does not decrypt to text: the key file is probably not the one this file was written with$P~-~all~weird_dsn.ini
weird driver message~2~~CRITICAL/count/v/-~^VALKORIS CRITICAL - data source T_WEIRD: count failed: SQL state 42S02, native code -204: say "no" \\\\ to / and tabs,  bell, [^|]*$P~-~all~weird_msg.ini
weird file name~0~~OK/done/v/4 OK/done/v/4~^VALKORIS OK - 2 files: 2 OK$P~-~all~"\$WEIRD_FILE" ok.ini
names one byte apart~0~~OK/done/v/4 OK/done/v/4 OK/done/v/4 OK/done/v/4~^VALKORIS OK - 4 files: 4 OK$P~-~json prometheus~"\${NEAR[@]}"
CASES

# Ranges with "~", which the table above takes for its separator.
run_case "ranges without a lower end" 2 "-w ~:5 --clients-critical @~:4" "CRITICAL/done/v/4" \
  "^VALKORIS CRITICAL - data source T_OK: 4 clients in $S, at most 4 \\| 'time'=[0-9.]+s;~:5;;0 .*'clients'=4;;@~:4;0\$" \
  - "plugin json" ok.ini

# -t is exact: a check whose total, as measured, is above -t timed out,
# also when its result came in before the check was stopped. With -t at the
# middle total of the same checks run unbounded, they end on both sides of
# it.
near=()
for i in $(seq 16); do cp slow.ini "near$i.ini" && near+=(-f "near$i.ini"); done
tl_run "$CHECK" -k valuekey --format json -t 5 -j 16 "${near[@]}"
bound=$(jq -s -r 'map(.seconds.total) | sort | .[8] * 1000000 | floor / 1000000' "$TL_OUT")
tl_run "$CHECK" -k valuekey --format json -t "$bound" -j 16 "${near[@]}"
jq -e -s --argjson t "$bound" 'length == 16 and all(.[]; .seconds.total <= $t or
    (.timed_out and .state == "CRITICAL" and .status == null and .clients == null))' \
  "$TL_OUT" > /dev/null && tl_pass ||
  tl_fail "-t exact: above -t $bound is a timeout" "$(cat "$TL_OUT")"

# Checkmk reads a metric's levels as upper bounds: a range that is one
# ("N", "~:N") is written, any other is left out.
while IFS='|' read -r args want; do
  # shellcheck disable=SC2086
  tl_run "$CHECK" -k valuekey --format checkmk $args -f ok.ini
  got=$("$PYTHON" "$HERE/check_formats.py" --checkmk-levels "$TL_OUT")
  [ "$got" = "$want" ] && tl_pass || tl_fail "checkmk levels of $args" "$got" "$(cat "$TL_OUT")"
done << 'LEVELS'
-w 2 -c ~:5 --clients-warning 10 --clients-critical ~:20|time:2:5 connect_time:-:- query_time:-:- clients:10:20
-w 10: -c @1:2 --clients-warning 3:9 --min-clients 2|time:-:- connect_time:-:- query_time:-:- clients:-:-
-c 0.5 --clients-warning @~:3|time:-:0.5 connect_time:-:- query_time:-:- clients:-:-
LEVELS

# Each failure's reason code, in Prometheus and JSON alike, from the runs
# above (the words stay in the texts).
while read -r file reason; do
  prom=$(grep -l "^valkoris_check_failure_info{file=\"$file\"" runs/*/prometheus.out | head -n 1)
  json=$(grep -l "^{\"file\":\"$file\"" runs/*/json.out | head -n 1)
  { [ -n "$prom$json" ] &&
    { [ -z "$prom" ] ||
      grep -q "^valkoris_check_failure_info{file=\"$file\",.*,reason=\"$reason\"} 1\$" "$prom"; } &&
    { [ -z "$json" ] ||
      [ "$(jq -r --arg f "$file" 'select(.file == $f) | .reason' "$json")" = "$reason" ]; }; } &&
    tl_pass || tl_fail "reason of $file: $reason" "$(grep -h "failure_info{file=\"$file\"" $prom)"
done << 'REASONS'
nope.ini config_file
hidden.ini shared_record
weird_dsn.ini not_text
long_dsn.ini value_too_long
nodsn.ini data_source_not_found
missing_driver.ini driver_not_loaded
refused.ini login_failed
my_badpass.ini login_failed
pg_badpass.ini login_failed
nodiag.ini connect_failed
polite.ini timeout
hang_connect.ini timeout
crash_exec.ini crashed
table.ini count_failed
query_timeout.ini timeout
utf16.ini config_encoding
norow.ini count_failed
REASONS

# The mixed run's file lines, in the order of the files.
mixed=$(grep -l '^VALKORIS CRITICAL - 7 files' runs/*/plugin.out | head -n 1)
want='OK - ok.ini: data source T_OK: 4 clients in
WARNING - slow.ini: data source T_SLOW: 2 clients in
CRITICAL - refused.ini: data source T_REFUSED: connect failed:
UNKNOWN - nope.ini: configuration file nope.ini cannot be opened: No such file or directory
OK - sqlite.ini: data source VK_SQLITE: 3 clients in
OK - pg.ini: data source VK_PG: 5 clients in
OK - my.ini: data source VK_MY: 2 clients in'
got=$(sed -n 2,8p "$mixed" | while IFS= read -r line; do
  case $line in *' clients in '*) printf '%s\n' "${line%% clients in *} clients in" ;;
    *'connect failed:'*) printf '%s\n' "${line%%connect failed:*}connect failed:" ;;
    *) printf '%s\n' "$line" ;; esac
done)
[ "$got" = "$want" ] && tl_pass || tl_fail "mixed files: one line per file, in order" "$got"

# ---- hostile drivers and the system's limits ------------------------------

# A driver's load-time code, its own threads and processes, and a system
# without processes or descriptors to spare. Each run has a plan of its own
# (hostile.plan: the load happens before the data source is known) and a
# log of its own. No load may happen in check_valkoris's own process: each
# check loads the driver in its own.
chmod 755 "$TL_DIR"
FLEET=()
for i in $(seq 1 150); do
  cp ok.ini "any$i.ini"
  FLEET+=("any$i.ini")
done
# A user id of its own when we are root, for whom the process limit does
# not hold: one that no other process has (not nobody, whose database
# servers other suites start beside this one), so that the limit counts this
# run's tasks only. The key file is that id's.
limit_user=$(id -u)
cp valuekey limit.key
if [ "$(id -u)" = 0 ]; then
  limit_user=$((1500000000 + $$ % 100000))
  chown "$limit_user" limit.key
fi
as_limit_user() {
  if [ "$(id -u)" = 0 ]; then
    HOME=$TL_DIR setpriv --reuid="$limit_user" --regid=65534 --clear-groups -- "$@"
  else
    "$@"
  fi
}
# Tasks the account has now: the process limit counts them all.
tasks_of() { ps -L -U "$1" --no-headers 2> /dev/null | wc -l; }

# hostile NAME PLAN LIMIT ARGS FILES EXPECT MOST: PLAN's lines separated by
# blanks; LIMIT "-", "-n N" (descriptors) or "-u +N" (N tasks more than the
# account has); FILES the first FILES of the fleet; EXPECT the plug-in
# output's first line; MOST the wall time at most, in seconds, of the run
# with its standard output and error through a pipe.
hostile() {
  local name=$1 plan=$2 limit=$3 args=$4 count=$5 expect=$6 most=$7
  local files=() f start elapsed status pid first loads
  for f in "${FLEET[@]:0:count}"; do files+=(-f "$f"); done
  # shellcheck disable=SC2086
  printf '%s\n' $plan > hostile.plan
  : > hostile.log
  chmod 666 hostile.log
  local cmd=("$CHECK" -k valuekey)
  case $limit in
    -n*) cmd=(bash -c "ulimit $limit && exec \"\$0\" \"\$@\"" "${cmd[@]}") ;;
    -u*)
      cmd=(as_limit_user bash -c "ulimit -u $(($(tasks_of "$limit_user") + ${limit#-u +})) &&
        exec \"\$0\" \"\$@\"" "$CHECK" -k limit.key)
      ;;
  esac
  start=$EPOCHREALTIME
  # shellcheck disable=SC2086
  (VALKORIS_TESTDRV_PLAN=$TL_DIR/hostile.plan VALKORIS_TESTDRV_LOG=$TL_DIR/hostile.log \
    "${cmd[@]}" $args "${files[@]}" & echo $! > hostile.pid; wait $!) 2>&1 | cat > hostile.out
  status=${PIPESTATUS[0]}
  elapsed=$(awk -v a="$start" -v b="$EPOCHREALTIME" 'BEGIN { printf "%.3f", b - a }')
  pid=$(cat hostile.pid)
  first=$(head -n 1 hostile.out)
  if [[ $first =~ $expect ]] && awk -v t="$elapsed" -v m="$most" 'BEGIN { exit !(t <= m) }'; then
    tl_pass
  else
    tl_fail "$name" "status $status in $elapsed s (at most $most)" "$(head -c 800 hostile.out)"
  fi
  # Nothing of the driver in the program; nothing it started outlives the
  # run (gone, or a zombie of the system's).
  if grep -q "^load pid=$pid\$" hostile.log; then
    tl_fail "$name: the driver is loaded in the checks' processes only" "$(grep '^load' hostile.log)"
  fi
  local helper state
  for helper in $(sed -n 's/^fork connect #[0-9]* pid=//p' hostile.log); do
    state=$(awk '{ print $3 }' "/proc/$helper/stat" 2> /dev/null)
    [ -z "$state" ] || [ "$state" = Z ] || tl_fail "$name: the driver's helper process $helper is gone"
  done
}

while IFS='~' read -r name plan limit args count expect most; do
  [ -z "$name" ] && continue
  hostile "$name" "$plan" "$limit" "$args" "$count" "$expect" "$most"
done << CASES
thread started at load~load_thread=yes~-~-j 2 -t 2~6~^VALKORIS OK - 6 files: 6 OK~4
slow load~load_delay=0.3~-~-j 1 -t 2~3~^VALKORIS OK - 3 files: 3 OK~3
helper process forked in connect~connect_fork=8~-~-t 1~1~^VALKORIS OK - data source T_OK~2.5
connect hung beside a helper process~connect_fork=8 connect_delay=hang~-~-t 1~1~^VALKORIS CRITICAL - data source T_OK: connect did not answer within 1 s~2.5
few descriptors~~-n 20~-j 100 -t 5~150~^VALKORIS OK - 150 files: 150 OK~20
few processes~~-u +4~-j 8 -t 5~40~^VALKORIS OK - 40 files: 40 OK~20
CASES

# Checks are reaped as they end: while one check hangs until its bound, the
# quick ones beside it leave no zombie behind.
files=(-f hang_connect.ini)
for f in "${FLEET[@]:0:100}"; do files+=(-f "$f"); done
"$CHECK" -k valuekey -t 2 -j 4 "${files[@]}" > zombies.out 2>&1 &
pid=$!
sleep 1.2
zombies=$(ps --ppid "$pid" -o stat= | grep -c '^Z')
wait "$pid"
# At most the places of -j may have ended a moment ago.
[ "$zombies" -le 4 ] && grep -q '^VALKORIS CRITICAL - 101 files: 1 CRITICAL, 100 OK' zombies.out &&
  tl_pass || tl_fail "ended checks are reaped as they end" "$zombies zombies" "$(head -n 1 zombies.out)"

# Nothing a check starts outlives the program, however it ends: a driver's
# helper that left the group and the session as a daemon does, beside a
# hung connect, is gone a second after the program is killed; the caller's
# descriptor 3 is open in none of the check's processes.
td_source T_DAEMON connect_fork=hang fork_session=yes connect_delay=hang
ini daemon.ini T_DAEMON
for signal in KILL TERM HUP; do
  tl_leaves_nothing "check_valkoris killed with SIG$signal" "$signal" driver.log \
    "$CHECK" -k valuekey -t 30 -f daemon.ini
done

# Every check's processes are reaped before the program ends, those killed
# at the bound and those that ended a moment before the program too: run
# under a subreaper that reaps nothing, the program leaves it no process
# and no zombie.
"$PYTHON" - "$CHECK" -k valuekey -t 0.5 -j 3 -f hang_connect.ini -f daemon.ini -f ok.ini \
  > reaped.out 2>&1 << 'EOF'
import ctypes, os, sys
ctypes.CDLL(None).prctl(36, 1, 0, 0, 0)  # PR_SET_CHILD_SUBREAPER
pid = os.fork()
if pid == 0:
    os.dup2(os.open(os.devnull, os.O_WRONLY), 1)
    os.execv(sys.argv[1], sys.argv[1:])
status = os.waitpid(pid, 0)[1]
with open("/proc/self/task/%d/children" % os.getpid()) as f:
    print("status %d, left: [%s]" % (os.waitstatus_to_exitcode(status), f.read().strip()))
EOF
grep -qx 'status 2, left: \[\]' reaped.out && tl_pass ||
  tl_fail "every check's processes reaped before the program ends" "$(cat reaped.out)"

# ---- bad arguments and a key file that cannot be used --------------------

# One line "VALKORIS UNKNOWN - ..." on standard output, status 3, and no
# check: the driver sees no connect.
calls_before=$(grep -c '^SQLConnect' driver.log)
cp valuekey open.key && chmod 644 open.key
ln -s /dev/null null.prom
while IFS='|' read -r args regex; do
  [ -z "$args" ] && continue
  eval "set -- $args"
  tl_run "$CHECK" "$@"
  tl_expect_match "bad arguments: $args" 3 "^VALKORIS UNKNOWN - $regex"$'\n$'
  [ -s "$TL_DIR/.err" ] && tl_fail "bad arguments: $args: nothing on standard error" "$(cat "$TL_DIR/.err")"
done << 'ARGS'
|no configuration file given: check_valkoris -f FILE \[options\] \(--help lists them\)
-f|-f needs a value
--file|--file needs a value
-f ok.ini -x|unknown option '-x' \(--help lists the options\)
-f ok.ini --time 5|unknown option '--time' \(--help lists the options\)
-f ok.ini ok.ini|unexpected argument 'ok\.ini' \(configuration files are given with -f FILE\)
-f ok.ini -f ok.ini|-f ok\.ini is given twice
-f x=ok.ini --file=y=ok.ini|--file ok\.ini is given twice
-f x=ok.ini -f x=slow.ini|-f x=slow\.ini: the label x is given twice
-f a_b.ini -f a/b.ini|-f a/b\.ini: the label a_b\.ini is given twice \(-f LABEL=FILE gives a file a label of its own\)
-f 'my label=ok.ini'|-f my label=ok\.ini: a label holds only letters, digits, _ \. and - \(a file whose name holds = is given after a label of its own: -f LABEL=FILE\)
-f =ok.ini|-f =ok\.ini: a label holds only letters, digits, _ \. and - \(a file whose name holds = is given after a label of its own: -f LABEL=FILE\)
-f x=|-f needs a file name
-f ok.ini --fil slow.ini|unknown option '--fil' \(--help lists the options\)
-f ok.ini -hV|unknown option '-hV' \(--help lists the options\)
-f ok.ini -- -f slow.ini|unexpected argument '--' \(configuration files are given with -f FILE\)
-k valuekey|no configuration file given \(-f FILE\)
-f ok.ini -t|-t needs a value
-f ok.ini -t abc|-t needs a number of seconds, not 'abc'
-f ok.ini -t -1|-t must not be negative: '-1'
-f ok.ini -t 0|-t must be above 0 seconds: '0'
-f ok.ini --timeout=1e3|--timeout needs a number of seconds, not '1e3'
-f ok.ini -t 86401|-t must be at most 86400 seconds: '86401'
-f ok.ini -w 2 -c 1|-w \(2 s\) must not be above -c \(1 s\)
-f ok.ini -w x|-w needs a number of seconds, not 'x'
-f ok.ini -c -0.5|-c must not be negative: '-0\.5'
-f ok.ini -w 10:x|-w needs seconds or a range of them \(N, N:, ~:N, N:M, @N:M\), not '10:x'
-f ok.ini -w ~10|-w needs seconds or a range of them \(N, N:, ~:N, N:M, @N:M\), not '~10'
-f ok.ini -c 20:10|-c: the range '20:10' starts above its end
-f ok.ini -w @5:-1|-w must not be negative: '@5:-1'
-f ok.ini -c 1:86400.5|-c must be at most 86400 seconds: '1:86400\.5'
-f ok.ini --clients-warning 1.5|--clients-warning needs a whole number or a range of them \(N, N:, ~:N, N:M, @N:M\), not '1\.5'
-f ok.ini --clients-critical 2: --min-clients 3|--min-clients N is --clients-critical N: and only one of them may be given
-f ok.ini -t 0.0000000|-t must be above 0 seconds: '0\.0000000'
-f ok.ini --min-clients -1|--min-clients needs a whole number from 0 to 2147483647, not '-1'
-f ok.ini --min-clients 1.5|--min-clients needs a whole number from 0 to 2147483647, not '1\.5'
-f ok.ini -j 0|-j needs a whole number from 1 to 256, not '0'
-f ok.ini --jobs 257|--jobs needs a whole number from 1 to 256, not '257'
-f ok.ini --format xml|--format must be plugin, json, prometheus or checkmk, not 'xml'
-f ok.ini -o /nonexistent/folder/v.prom|-o: the folder /nonexistent/folder does not exist
-f ok.ini -o runs|-o: runs is a folder, not a regular file
-f ok.ini -o fifo.ini|-o: fifo\.ini is a FIFO, not a regular file
-f ok.ini --format prometheus -o null.prom|-o: null\.prom links to a character device, not to a regular file
-f ok.ini -o /dev/stdout|-o: /dev/stdout links into /proc, not to a regular file
-f ok.ini -o /dev/fd/1|-o: /dev/fd/1 is in /proc, not a regular file
-f ok.ini --help=yes|--help takes no value: '--help=yes'
-f ok.ini -x$'\n'y|unknown option '-x y' \(--help lists the options\)
ARGS
# A key file that cannot be used: the same line, and the hint of its fix.
while IFS='|' read -r key regex hint; do
  tl_run "$CHECK" -f ok.ini -k "$key"
  tl_expect_match "unusable key file $key" 3 "^VALKORIS UNKNOWN - $regex"$'\n'"hint: $hint; then valkoris-diagnose ok\\.ini \\(run as this same account\\) for the rest"$'\n$'
done << 'KEYS'
missing.key|key file missing\.key cannot be used: No such file or directory|-k must name the key file the configuration file was written with
open.key|key file open\.key cannot be used: others may read it|make the key file readable by its owner and group only \(chmod 0640\) and owned by the group of the accounts that check \(chgrp valkoris\)
fifo.ini|key file fifo\.ini cannot be used: not a regular file|-k must name the key file the configuration file was written with
KEYS
[ "$(grep -c '^SQLConnect' driver.log)" = "$calls_before" ] && tl_pass ||
  tl_fail "bad arguments: no check was run"
[ -p fifo.ini ] && [ -L null.prom ] && [ -c /dev/null ] && [ -L /dev/stdout ] && tl_pass ||
  tl_fail "-o left the FIFO, the link and the devices as they were" "$(ls -l fifo.ini null.prom /dev/null /dev/stdout)"

# A key file that others may read: valkoris ends with 97 (the status of an
# unusable key file), check_valkoris says so in one line, before any check.
mkdir badkey
cp ok.ini badkey/ && cp valuekey badkey/ && chmod 644 badkey/valuekey
(cd badkey && "$VALKORIS" ok.ini > /dev/null 2>&1)
[ $? = 97 ] && tl_pass || tl_fail "valkoris with a key file others may read ends with 97"
tl_run "$CHECK" -k badkey/valuekey -f badkey/ok.ini
tl_expect_text "check_valkoris with that key file" 3 \
  "VALKORIS UNKNOWN - key file badkey/valuekey cannot be used: others may read it
hint: make the key file readable by its owner and group only (chmod 0640) and owned by the group of the accounts that check (chgrp valkoris); then valkoris-diagnose badkey/ok.ini (run as this same account) for the rest\n"

# With --format json or checkmk, an UNKNOWN that ends the run before any
# check is told in that format: one object or line per file given, read
# past the bad argument (--format too), or one without a file when none
# could be read. Only a wrong --format stays a plain line (above). jq reads
# the JSON as a caller's script would; the manifest's parsers check each
# object and line in full.
while IFS='|' read -r args files filter; do
  eval "set -- $args"
  for format in json checkmk; do
    RUN=$((RUN + 1))
    mkdir "runs/$RUN"
    for f in $files; do
      printf 'UNKNOWN configuration_file null - %s null -\n' "$(hex "$f")"
    done > "runs/$RUN/expect"
    tl_run "$CHECK" --format "$format" "$@"
    cp "$TL_OUT" "runs/$RUN/$format.out"
    [ -n "$files" ] && echo "runs/$RUN/$format.out $format runs/$RUN/expect" >> "$MANIFEST"
    if [ "$format" = json ]; then
      [ "$TL_STATUS" = 3 ] && jq -e -s "$filter" "$TL_OUT" > /dev/null && tl_pass ||
        tl_fail "bad arguments as JSON: $args" "status $TL_STATUS" "$(cat "$TL_OUT")"
    elif [ -z "$files" ]; then
      [ "$TL_STATUS" = 3 ] && grep -qx '3 "VALKORIS" - no configuration file given (-f FILE)' "$TL_OUT" &&
        tl_pass || tl_fail "bad arguments for Checkmk: $args" "$(cat "$TL_OUT")"
    else
      [ "$TL_STATUS" = 3 ] && tl_pass || tl_fail "bad arguments for Checkmk: $args" "status $TL_STATUS"
    fi
  done
done << 'ARGS'
-f ok.ini -x -f nope.ini|ok.ini nope.ini|map(.file) == ["ok.ini", "nope.ini"] and all(.state == "UNKNOWN" and .status == null and .text == "unknown option '-x' (--help lists the options)")
-f ok.ini stray -f slow.ini|ok.ini slow.ini|length == 2 and all(.text | startswith("unexpected argument 'stray'"))
-k valuekey -v||length == 1 and (.[0] | has("file") | not) and .[0].state == "UNKNOWN" and .[0].status == null and .[0].text == "no configuration file given (-f FILE)"
-f ok.ini -w 2 -c 1|ok.ini|.[0].text == "-w (2 s) must not be above -c (1 s)" and .[0].label == "ok.ini"
-f ok.ini -o /nonexistent/folder/v.prom|ok.ini|.[0].text == "-o: the folder /nonexistent/folder does not exist"
ARGS
# A key file that cannot be used: each file's result as its check would
# have ended, with valkoris's status for it.
tl_run "$CHECK" -k open.key --format json -f ok.ini -f nope.ini
[ "$TL_STATUS" = 3 ] && jq -e -s 'map([.file, .state, .status, .text]) == [
    ["ok.ini", "UNKNOWN", 97, "key file open.key cannot be used: others may read it"],
    ["nope.ini", "UNKNOWN", 97, "configuration file nope.ini cannot be opened: No such file or directory"]]' \
    "$TL_OUT" > /dev/null && tl_pass || tl_fail "an unusable key file as JSON" "$(cat "$TL_OUT")"
tl_run "$CHECK" -k open.key --format checkmk -f lbl=ok.ini
tl_expect_match "an unusable key file for Checkmk" 3 \
  '^3 "VALKORIS lbl" time=[0-9.]+ key file open\.key cannot be used: others may read it\\nhint: make the key file readable [^\]*; then valkoris-diagnose ok\.ini \(run as this same account\) for the rest'$'\n$'

# A label before "=" names the file; a path whose first part holds "=" is
# written with "./".
cp ok.ini 'a=b.ini'
tl_run "$CHECK" -k valuekey -f db-1.main_X=ok.ini -f ./a=b.ini -f a=b.ini
tl_expect_match "-f LABEL=FILE" 3 $'^VALKORIS UNKNOWN - 3 files: 1 UNKNOWN, 2 OK \\| \'time_db-1\\.main_X\'=[^\n]* \'time_a-3Db\\.ini\'=[^\n]* \'time_a\'=[^\n]*\nOK - ok\\.ini: data source T_OK: [^\n]*\nOK - \\./a=b\\.ini: data source T_OK: [^\n]*\nUNKNOWN - b\\.ini: configuration file b\\.ini cannot be opened: No such file or directory\nhint, b\\.ini: check the path given with -f; then valkoris-diagnose b\\.ini \\(run as this same account\\) for the rest\n$'

# The given label is the file's label in JSON and Prometheus too.
tl_run "$CHECK" -k valuekey --format prometheus -f db-1.main_X=ok.ini
grep -q '^valkoris_check_success{file="ok.ini",label="db-1.main_X"} 1$' "$TL_OUT" &&
  grep -q '^valkoris_check_info{file="ok.ini",label="db-1.main_X",data_source="T_OK"} 1$' "$TL_OUT" &&
  tl_pass || tl_fail "-f LABEL=FILE: the Prometheus label" "$(cat "$TL_OUT")"
tl_run "$CHECK" -k valuekey --format json -f db-1.main_X=ok.ini
grep -q '^{"file":"ok.ini","label":"db-1.main_X",' "$TL_OUT" && tl_pass ||
  tl_fail "-f LABEL=FILE: the JSON label" "$(cat "$TL_OUT")"

# -v after the plug-in output: once every diagnostic record (in the driver
# manager's order, which puts records of one state together), twice also
# each step with its time, three times also the ODBC environment.
L="[^"$'\n'"]*"
S6='[0-9]+\.[0-9]{6} s'
STEPS="steps: configuration file $S6, key file $S6, lookup $S6, connect $S6; $S6 in all"
tl_run "$CHECK" -k valuekey -v -f records.ini
tl_expect_match "-v: every record" 2 "^VALKORIS CRITICAL - data source T_RECORDS: connect failed: SQL state 28000, native code 1045: ${L}first \\| $L
hint: the server refused the login of the user alice: ${L}valkoris-diagnose records\\.ini $L
connect record 1 of 3: SQL state 28000, native code 1045: ${L}first
connect record 2 of 3: SQL state 28000, native code 1045: ${L}third / with a bar
connect record 3 of 3: SQL state 08S01, native code 7: ${L}second
\$"
tl_run "$CHECK" -k valuekey -vv -f records.ini -f ok.ini
tl_expect_match "-vv: the records and each step" 2 "
records\\.ini: connect record 3 of 3: $L
records\\.ini: $STEPS
ok\\.ini: steps: configuration file $S6, key file $S6, lookup $S6, connect $S6, count $S6; $S6 in all
\$"
tl_run env ODBCINI=/nonexistent/odbc.ini "$CHECK" -k valuekey -v -v --verbose -f records.ini
tl_expect_match "-v -v --verbose: and the ODBC environment" 2 "
$STEPS
ODBC environment: ODBCSYSINI=$TL_DIR/odbc
ODBC environment: ODBCINSTINI is not set
ODBC environment: ODBCINI=/nonexistent/odbc\\.ini
ODBC environment: ODBCSEARCH is not set
ODBC environment: HOME=$L
ODBC user data sources: /nonexistent/odbc\\.ini \\(not there\\)
ODBC system data sources: $TL_DIR/odbc/odbc\\.ini
ODBC drivers: $TL_DIR/odbc/odbcinst\\.ini
ODBC user drivers: $L
\$"
tl_run "$CHECK" -k valuekey -v -f short.ini -f records.ini
tl_expect_match "-v: a withheld message" 2 "
short\.ini: connect record 1 of 1: SQL state 28000, native code 1045: $WITHHELD
records\.ini: connect record 1 of 3: $L
"
every_format() {
  local format
  for format in plugin json prometheus checkmk; do "$CHECK" -k valuekey -v --format "$format" "$@"; done
}
tl_cut_password "a password that the driver manager's cut falls in: no piece in any format" \
  "$CUT" plan.T_CUT every_format -f cut.ini
tl_run "$CHECK" -k valuekey -vvvv -f ok.ini
tl_expect_match "-vvvv is not an option" 3 "^VALKORIS UNKNOWN - unknown option '-vvvv'"

# The plug-in lines tell names one byte apart apart too.
tl_run "$CHECK" -k valuekey "${NEAR[@]/#/--file=}" -f './pipe|name.ini' -f 'back\slash'
tl_expect_match "plug-in lines of names one byte apart" 3 "
OK - near\\\\tby\\.ini: $L
OK - near by\\.ini: $L
OK - near\\\\xFE\\.ini: $L
OK - near\\\\xFF\\.ini: $L
UNKNOWN - \\./pipe\\\\x7Cname\\.ini: $L
UNKNOWN - back\\\\\\\\slash: $L
hint, \\./pipe\\\\x7Cname\\.ini: $L
hint, back\\\\\\\\slash: $L
\$"

# Every refusal of the permission rule is named.
cp valuekey all.key && chmod 666 all.key
tl_run "$CHECK" -k all.key -f ok.ini
tl_expect_text "a key file anyone may write" 3 \
  "VALKORIS UNKNOWN - key file all.key cannot be used: others may write it, others may read it, its group may write it
hint: make the key file readable by its owner and group only (chmod 0640) and owned by the group of the accounts that check (chgrp valkoris); then valkoris-diagnose ok.ini (run as this same account) for the rest\n"

# Nothing checked, and still never a stale output file: with a key file
# that cannot be used, -o gets every file's result as its check would have
# ended (the configuration file first), UNKNOWN with the reason; standard
# output has the line above (Prometheus), or the same results as the file
# (JSON and Checkmk, the caller's format).
# told FORMAT NAME LINE: standard output of the run just made.
told() {
  if [ "$1" = prometheus ]; then
    tl_expect_text "$2" 3 "$3"
  else
    [ "$TL_STATUS" = 3 ] && cmp -s "$TL_OUT" "stale/valkoris.$1" && tl_pass ||
      tl_fail "$2: the results as in the file" "$(cat "$TL_OUT")"
  fi
}
mkdir stale
for format in prometheus json checkmk; do
  RUN=$((RUN + 1))
  mkdir "runs/$RUN"
  printf 'UNKNOWN key_file 97 - %s null -\nUNKNOWN configuration_file 97 - %s null -\n' \
    "$(hex ok.ini)" "$(hex nope.ini)" > "runs/$RUN/expect"
  printf 'previous success\n' > "stale/valkoris.$format"
  tl_run "$CHECK" -k open.key --format "$format" -o "stale/valkoris.$format" -f ok.ini -f nope.ini
  told "$format" "unusable key, -o ($format)" \
    'VALKORIS UNKNOWN - key file open.key cannot be used: others may read it\n'
  cp "stale/valkoris.$format" "runs/$RUN/$format.out"
  echo "runs/$RUN/$format.out $format runs/$RUN/expect" >> "$MANIFEST"
  # The words in the texts; Prometheus has the reasons' codes.
  if [ "$format" = prometheus ]; then
    why=('{file="ok.ini",label="ok.ini",step="key file",reason="key_file"} 1'
      '{file="nope.ini",label="nope.ini",step="configuration file",reason="config_file"} 1')
  else
    why=('key file open.key cannot be used: others may read it'
      'configuration file nope.ini cannot be opened: No such file or directory')
  fi
  grep -qF -- "${why[0]}" "stale/valkoris.$format" && grep -qF -- "${why[1]}" "stale/valkoris.$format" &&
    tl_pass ||
    tl_fail "unusable key, -o ($format): the reasons in the file" "$(cat "stale/valkoris.$format")"
  rm "stale/valkoris.$format"
  # Options that cannot be used together: the same, without a check.
  RUN=$((RUN + 1))
  mkdir "runs/$RUN"
  printf 'UNKNOWN configuration_file null - %s null -\n' "$(hex ok.ini)" > "runs/$RUN/expect"
  tl_run "$CHECK" -k valuekey -w 2 -c 1 --format "$format" -o "stale/valkoris.$format" -f ok.ini
  told "$format" "-w above -c, -o ($format)" 'VALKORIS UNKNOWN - -w (2 s) must not be above -c (1 s)\n'
  cp "stale/valkoris.$format" "runs/$RUN/$format.out"
  echo "runs/$RUN/$format.out $format runs/$RUN/expect" >> "$MANIFEST"
  why='-w (2 s) must not be above -c (1 s)'
  [ "$format" = prometheus ] && why='reason="arguments"} 1'
  grep -qF -- "$why" "stale/valkoris.$format" && tl_pass ||
    tl_fail "-w above -c, -o ($format): the reason in the file" "$(cat "stale/valkoris.$format")"
done

# A bound finer than the microsecond is kept as one microsecond, and the
# message says so rather than "within 0 s".
tl_run "$CHECK" -k valuekey -t 0.0000001 -f hang_connect.ini
tl_expect_match "-t 0.0000001" 2 '^VALKORIS CRITICAL - [^|]*did not answer within 0\.000001 s \| '

tl_run "$CHECK" -h
tl_expect_match "-h" 0 '^check_valkoris [0-9]+\.[0-9]+\.[0-9]+'$'\n''.*Usage: check_valkoris -f FILE.*-f, --file FILE.*-k, --key-file FILE.*-t, --timeout SECONDS.*-w, --warning SECONDS.*-c, --critical SECONDS.*--clients-warning RANGE.*--clients-critical RANGE.*--min-clients N.*--format FORMAT.*-o, --output FILE.*-j, --jobs N.*-h, --help.*-V, --version.*'
tl_run "$CHECK" -f ok.ini --version
tl_expect_match "--version" 0 $'^check_valkoris [0-9]+\\.[0-9]+\\.[0-9]+\n$'

# ---- the output file -------------------------------------------------------

mkdir out
RUN=$((RUN + 1))
mkdir "runs/$RUN"
printf 'OK done %s 4 %s %s -\nCRITICAL connect %s - %s %s -\n' "$(valkoris_status ok.ini)" "$(hex ok.ini)" \
  "${DSN_OF[ok.ini]}" "$(valkoris_status refused.ini)" "$(hex refused.ini)" "${DSN_OF[refused.ini]}" \
  > "runs/$RUN/expect"
tl_run "$CHECK" -k valuekey --format prometheus -o out/valkoris.prom -f ok.ini -f refused.ini
tl_expect_text "-o: nothing on standard output" 2 ''
[ -s "$TL_DIR/.err" ] && tl_fail "-o: nothing on standard error" "$(cat "$TL_DIR/.err")"
[ "$(ls -A out)" = valkoris.prom ] && [ "$(stat -c %a out/valkoris.prom)" = 644 ] && tl_pass ||
  tl_fail "-o: out/ holds only valkoris.prom, mode 644" "$(ls -lA out)"
cp out/valkoris.prom "runs/$RUN/prometheus.out"
echo "runs/$RUN/prometheus.out prometheus runs/$RUN/expect" >> "$MANIFEST"
tl_run "$CHECK" -k valuekey --format json -o out/valkoris.prom -f ok.ini
tl_expect_text "-o replaces the file" 0 ''
[ "$(wc -l < out/valkoris.prom)" = 1 ] && grep -q '^{"file":"ok.ini"' out/valkoris.prom && tl_pass ||
  tl_fail "-o: the file holds the new output" "$(cat out/valkoris.prom)"

# A link to a regular file is replaced by the new file; the file it points
# to stays as it was.
printf 'kept\n' > out/real.prom
ln -s real.prom out/link.prom
tl_run "$CHECK" -k valuekey --format prometheus -o out/link.prom -f ok.ini
[ "$TL_STATUS" = 0 ] && [ -f out/link.prom ] && [ ! -L out/link.prom ] &&
  grep -q '^valkoris_check_success' out/link.prom && [ "$(cat out/real.prom)" = kept ] && tl_pass ||
  tl_fail "-o over a link: the link replaced, its file kept" "status $TL_STATUS" "$(ls -l out)"
rm -f out/real.prom out/link.prom

# -o never replaces a file this run reads, whatever name reaches it (the
# name itself, a link to it, a hard link): the key file, a configuration
# file, the driver manager's files. Refused before any check, each file
# byte for byte as it was.
mkdir same
ln -s ../valuekey same/key.link
ln ok.ini same/ok.hard
ln -s odbcinst.ini odbc/drivers.link
cp -p valuekey same/valuekey.was && cp -p ok.ini same/ok.was
cp -p odbc/odbc.ini same/odbc.was && cp -p odbc/odbcinst.ini same/odbcinst.was
calls_before=$(grep -c '^SQLConnect' driver.log)
K='the key file valuekey (the same device and inode), which this run reads'
C='the configuration file ok.ini (the same device and inode), which this run reads'
D='(the same device and inode), which this run reads'
while IFS='|' read -r target words; do
  tl_run "$CHECK" -k valuekey --format prometheus -o "$target" -f refused.ini -f ok.ini
  tl_expect_text "-o $target: refused" 3 "VALKORIS UNKNOWN - -o: $target names $words\\n"
done << EOF
valuekey|$K
./valuekey|$K
same/key.link|$K
ok.ini|$C
same/ok.hard|$C
$TL_DIR/odbc/odbc.ini|the driver manager's file $TL_DIR/odbc/odbc.ini $D
odbc/drivers.link|the driver manager's file $TL_DIR/odbc/odbcinst.ini $D
EOF
[ "$(grep -c '^SQLConnect' driver.log)" = "$calls_before" ] && tl_pass ||
  tl_fail "-o naming a file this run reads: no check was run"
cmp valuekey same/valuekey.was && cmp ok.ini same/ok.was && cmp odbc/odbc.ini same/odbc.was &&
  cmp odbc/odbcinst.ini same/odbcinst.was && [ -L same/key.link ] && [ -L odbc/drivers.link ] &&
  [ "$(stat -c %a valuekey)" = 600 ] && tl_pass ||
  tl_fail "-o naming a file this run reads: every file as it was" "$(ls -l valuekey ok.ini odbc same)"
rm -r same odbc/drivers.link

# A signal that ends the program while the new file is written (those of
# a scheduler or an operator, and those whose default action ends it): the
# new file is removed, the previous file stays, and the program ends by
# that signal. strace holds the program in the call that sets the new
# file's mode; perl gives back SIGINT, which a background job starts with
# ignored.
for sig in TERM INT HUP USR1 USR2 ALRM VTALRM PROF; do
  printf 'previous\n' > out/sig.prom
  perl -e '$SIG{INT} = "DEFAULT"; exec @ARGV' strace -o /dev/null -e trace=fchmod -e inject=fchmod:delay_enter=2000000 \
    "$CHECK" -k valuekey --format prometheus -o out/sig.prom -f ok.ini > /dev/null 2>&1 &
  tracer=$!
  for _ in $(seq 100); do
    compgen -G 'out/.sig.prom.*' > /dev/null && break
    sleep 0.05
  done
  kill -s "$sig" "$(pgrep -P "$tracer")"
  wait "$tracer" 2> /dev/null
  status=$?
  left=$(ls -A out | grep -v '^valkoris.prom$' | tr '\n' ' ')
  [ "$left" = 'sig.prom ' ] && [ "$(cat out/sig.prom)" = previous ] &&
    [ "$status" = $((128 + $(kill -l "$sig"))) ] && tl_pass ||
    tl_fail "SIG$sig while -o is written: the new file removed" "status $status" "left: $left"
done
rm -f out/sig.prom

# An output of any size is written: here over 64 MiB, from 600 files whose
# long names are escaped byte by byte in every series (their arguments need
# a larger stack than the default).
seg=$(printf '\xff%.0s' $(seq 200))
long=/nonexistent
for _ in $(seq 19); do long=$long/$seg; done
big=()
for i in $(seq 600); do big+=(-f "f$i=$long/$i.ini"); done
mkdir alone
(ulimit -s 16384 && exec "$CHECK" -k valuekey --format prometheus -o alone/big.prom "${big[@]}" \
  > "$TL_DIR/.out" 2> "$TL_DIR/.err")
status=$?
size=$(stat -c %s alone/big.prom)
[ "$status" = 3 ] && [ ! -s "$TL_DIR/.out" ] && [ "$size" -gt $((64 * 1024 * 1024)) ] &&
  [ "$(grep -c '^valkoris_check_success{' alone/big.prom)" = 600 ] &&
  [ "$(tail -n 1 alone/big.prom | grep -c 'label="f600"')" = 1 ] &&
  [ "$(ls -A alone)" = big.prom ] && tl_pass ||
  tl_fail "-o: an output over 64 MiB written whole" "status $status, $size bytes" \
    "$(head -c 300 "$TL_DIR/.out" "$TL_DIR/.err")" "$(ls -A alone | head)"
rm -f alone/big.prom

# A write that fails (here the file size limit: EFBIG, not the end of the
# program by SIGXFSZ) leaves the previous file as it was and no new file.
printf 'previous\n' > alone/limit.prom
tl_run bash -c 'ulimit -f 1 && exec "$@"' bash "$CHECK" -k valuekey --format prometheus \
  -o alone/limit.prom "${big[@]:0:20}"
[ "$TL_STATUS" = 3 ] && [ ! -s "$TL_OUT" ] &&
  grep -qx 'VALKORIS UNKNOWN - alone/limit.prom not written: File too large' "$TL_DIR/.err" &&
  [ "$(cat alone/limit.prom)" = previous ] && [ "$(ls -A alone)" = limit.prom ] && tl_pass ||
  tl_fail "-o over the file size limit: UNKNOWN, the previous file kept" "status $TL_STATUS" \
    "$(cat "$TL_OUT" "$TL_DIR/.err")" "$(ls -A alone)"
rm -f alone/limit.prom

# A name as long as the folder takes: the new file's name still fits.
name=$(printf 'n%.0s' $(seq 245)).prom
tl_run "$CHECK" -k valuekey --format prometheus -o "alone/$name" -f ok.ini
[ "$TL_STATUS" = 0 ] && grep -q '^valkoris_check_success{' "alone/$name" &&
  [ "$(ls -A alone)" = "$name" ] && tl_pass ||
  tl_fail "-o with a name of 250 characters" "status $TL_STATUS" "$(cat "$TL_DIR/.err")"
rm -r alone

# A new file is 0644 whatever the umask, so that the collector's account
# reads it; a replaced one keeps its mode, through a link too.
(umask 077 && "$CHECK" -k valuekey --format prometheus -o out/new.prom -f ok.ini)
created=$(stat -c %a out/new.prom)
printf 'kept\n' > out/real.prom
chmod 640 out/real.prom
ln -s real.prom out/link.prom
(umask 077 && "$CHECK" -k valuekey --format prometheus -o out/link.prom -f ok.ini &&
  chmod 604 out/new.prom && "$CHECK" -k valuekey --format prometheus -o out/new.prom -f ok.ini)
modes=$(stat -c '%n %a' out/new.prom out/link.prom out/real.prom | tr '\n' ' ')
[ "$created" = 644 ] && [ "$modes" = 'out/new.prom 604 out/link.prom 640 out/real.prom 640 ' ] &&
  [ ! -L out/link.prom ] && tl_pass ||
  tl_fail "-o: a new file 0644 under umask 077, a replaced one keeps its mode" "$created" "$modes"
rm -f out/new.prom out/link.prom out/real.prom

# Standard output closed or full: the output is lost, which is UNKNOWN.
"$CHECK" -k valuekey -f ok.ini >&- 2> lost.err
status=$?
[ "$status" = 3 ] && grep -qx 'VALKORIS UNKNOWN - standard output not written: it is closed' lost.err &&
  tl_pass || tl_fail "standard output closed: UNKNOWN" "status $status" "$(cat lost.err)"
"$CHECK" -k valuekey -f ok.ini > /dev/full 2> lost.err
status=$?
[ "$status" = 3 ] &&
  grep -qx 'VALKORIS UNKNOWN - standard output not written: No space left on device' lost.err &&
  tl_pass || tl_fail "standard output full: UNKNOWN" "status $status" "$(cat lost.err)"

# A file that cannot be written leaves the previous one as it was: a folder
# the check's account may not write (an account of its own when we are root,
# who may write anywhere).
mkdir locked
printf 'previous\n' > locked/valkoris.prom
chmod 555 locked
chmod 755 "$TL_DIR"
cp valuekey locked.key
user=$(id -un)
if [ "$(id -u)" = 0 ]; then
  user=nobody
  chown nobody locked.key
fi
tl_run tl_as "$user" "$CHECK" -k locked.key --format prometheus -o locked/valkoris.prom -f ok.ini
[ "$TL_STATUS" = 3 ] && [ ! -s "$TL_OUT" ] &&
  grep -qx 'VALKORIS UNKNOWN - locked/valkoris.prom not written: Permission denied' "$TL_DIR/.err" &&
  [ "$(cat locked/valkoris.prom)" = previous ] && [ "$(ls -A locked)" = valkoris.prom ] && tl_pass ||
  tl_fail "-o that cannot be written: UNKNOWN, the previous file kept" "status $TL_STATUS" \
    "$(cat "$TL_OUT" "$TL_DIR/.err")" "$(ls -lA locked)"

# The system's reason when the account may not read a file: files of
# another account (root's, for nobody), or of mode 000 when we are not root.
cp valuekey denied.key && cp ok.ini denied.ini
if [ "$(id -u)" = 0 ]; then
  chmod 600 denied.key denied.ini
  goodkey=locked.key
else
  chmod 000 denied.key denied.ini
  goodkey=valuekey
fi
tl_run tl_as "$user" "$CHECK" -k denied.key -f ok.ini
tl_expect_text "a key file this account may not read" 3 \
  'VALKORIS UNKNOWN - key file denied.key cannot be used: Permission denied
hint: give this account read access to the key file through its group (adduser ACCOUNT valkoris), then restart the monitoring engine; then valkoris-diagnose ok.ini (run as this same account) for the rest\n'
# The group database lists the account in the key file's group, but the
# running process was started without it (an engine not restarted since
# the account joined the group): the hint says to restart. The group file
# is changed in a mount namespace of its own.
if [ "$(id -u)" = 0 ]; then
  { cat /etc/group; echo "vkreaders:x:4242:nobody"; } > group
  cp valuekey grouped.key && chgrp 4242 grouped.key && chmod 640 grouped.key
  printf '#!/bin/sh
mount --bind %s/group /etc/group && exec setpriv --reuid=nobody --regid=nogroup --clear-groups "$@"
' "$TL_DIR" > groupless
  chmod 755 groupless
  tl_run unshare -m "$TL_DIR/groupless" "$CHECK" -k grouped.key --format json -f ok.ini
  [ "$TL_STATUS" = 3 ] && [ "$(jq -r .hint "$TL_OUT")" = "the group database lists nobody in the key file's group vkreaders, but this process does not hold it: restart the monitoring engine (or log in anew), which was started before the account joined the group; then valkoris-diagnose ok.ini (run as this same account) for the rest" ] &&
    tl_pass || tl_fail "a key file's group the process does not hold: restart" "$(cat "$TL_OUT")"
fi
tl_run tl_as "$user" "$CHECK" -k "$goodkey" -f denied.ini
tl_expect_match "a configuration file this account may not read" 3 \
  '^VALKORIS UNKNOWN - configuration file denied\.ini cannot be opened: Permission denied \|'

# ---- the parsers -----------------------------------------------------------

# parsed NAME COMMAND...: one of the parser scripts; its tally joins ours.
parsed() {
  local name=$1 out tally
  shift
  out=$("$@" 2>&1)
  tally=$(tail -n 1 <<< "$out")
  if [[ $tally =~ ^([0-9]+)\ passed,\ ([0-9]+)\ failed$ ]]; then
    TL_PASSED=$((TL_PASSED + BASH_REMATCH[1]))
    if [ "${BASH_REMATCH[2]}" != 0 ]; then
      TL_FAILED=$((TL_FAILED + BASH_REMATCH[2]))
      printf '%s\n' "$out" | grep '^FAIL' | sed "s/^FAIL: /FAIL: $name: /"
    fi
  else
    tl_fail "$name did not run" "$out"
  fi
}
parsed "JSON and Prometheus parsers" "$PYTHON" "$HERE/check_formats.py" "$MANIFEST"
parsed "plug-in parser" perl "$HERE/check_plugin.pl" "$MANIFEST"

# ---- secrets ---------------------------------------------------------------

for secret in "${SECRETS[@]}"; do
  if grep -rlF -- "$secret" runs out locked "$TL_DIR/.out" "$TL_DIR/.err" > /dev/null 2>&1; then
    tl_fail "no output holds the secret '$secret'" "$(grep -rlF -- "$secret" runs out locked)"
  else
    tl_pass
  fi
done

if [ -n "${MONITOR_TEST_KEEP:-}" ]; then
  mkdir -p "$MONITOR_TEST_KEEP" && cp -r runs out locked manifest "$MONITOR_TEST_KEEP"/
fi
tl_finish
