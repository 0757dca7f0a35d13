#!/usr/bin/env bash
# check_valkoris.exe under Wine, through the project's test ODBC driver and
# real SQLite (a Linux build's, reached through Wine's odbc32): the states,
# the bound on a hung connect, execution and fetch, several hung files at once
# with -j, the formats read by the real parsers, -o replacing its file, the
# child mode refused when run by hand, and no check's process left behind
# when the program is killed during a hung check.
# Usage: run_check_valkoris_tests.sh CHECK_VALKORIS_LAUNCHER CHECK_VALKORIS.EXE
#          VALKORIS_ENCRYPT TEST_ODBC_DRIVER SQLITE_EXTENSION
# (the encrypt program, the driver and the extension of a Linux build).
set -u
CHECK=$(realpath "$1")
EXE=$(realpath "$2")
ENCRYPT=$(realpath "$3")
DRIVER=$(realpath "$4")
EXTENSION=$(realpath "$5")
HERE=$(cd "$(dirname "$0")" && pwd)
. "$HERE/../lib/testlib.sh"
PYTHON=/usr/bin/python3
tl_need "$PYTHON" sqlite3 wine || exit 1
# Each wine below runs through run_wine.sh, which makes a start that Wine
# gave up again.
wine() { bash "$HERE/run_wine.sh" "$@"; }

tl_workdir valkoris-check-wine
tl_key TESTKEY || exit 1
tl_odbc_init || exit 1
tl_odbc_register ValkorisTestDriver "$DRIVER" || exit 1
export VALKORIS_TESTDRV_PLAN=$TL_DIR/plan VALKORIS_TESTDRV_LOG=$TL_DIR/driver.log
: > plan
PASS='p@ss w;rd'

td_source() {
  local dsn=$1
  shift
  tl_data_source "$dsn" ValkorisTestDriver || exit 1
  printf '%s\n' "$@" > "plan.$dsn"
}
ini() { tl_config "$ENCRYPT" "$1" "$2" alice "$PASS" || exit 1; }

td_source T_OK count=4
ini ok.ini T_OK
td_source T_REFUSED connect=error
ini refused.ini T_REFUSED
# A driver that names a password of 2 characters: its message is withheld.
td_source T_SHORT connect=error "connect_msg=password ab is wrong"
tl_config "$ENCRYPT" short.ini T_SHORT alice ab || exit 1
WITHHELD="the driver's message is withheld: it contains the password, which is too short to be masked"
# The message of T_CUT comes from tl_cut_password.
CUT=Sup3rSecretP9
td_source T_CUT
tl_config "$ENCRYPT" cut.ini T_CUT alice "$CUT" || exit 1
td_source T_HANG_CONNECT connect_delay=hang
ini hang_connect.ini T_HANG_CONNECT
for i in 1 2 3 4; do cp hang_connect.ini "hang$i.ini"; done
td_source T_HANG_EXEC exec_delay=hang
ini hang_exec.ini T_HANG_EXEC
td_source T_HANG_FETCH fetch_delay=hang
ini hang_fetch.ini T_HANG_FETCH
# SQLite: the database file attached as RODERADI by the extension.
sqlite3 meridolan.db "CREATE TABLE KRS112MND (MANDANT INTEGER PRIMARY KEY, NAME TEXT);
  INSERT INTO KRS112MND VALUES (1, 'Erster'), (2, 'Zweiter'), (3, 'Dritter');" || exit 1
tl_sqlite_data_source VK_SQLITE "$TL_DIR/meridolan.db" "$EXTENSION" NoCreat=1 || exit 1
ini sqlite.ini VK_SQLITE

ms_since() { echo $((($(date +%s%N) - $1) / 1000000)); }

# ---- states and texts: NAME~STATUS~ARGUMENTS~PATTERN
while IFS='~' read -r name status args pattern; do
  # shellcheck disable=SC2086
  tl_run "$CHECK" -k valuekey $args
  tl_expect_match "$name" "$status" "$pattern"
done << 'EOF'
test driver OK~0~-f ok.ini~^VALKORIS OK - data source T_OK: 4 clients in [0-9]+\.[0-9]{3} s \| 'time'=[0-9.]+s;;;0 'connect_time'=[0-9.]+s;;;0 'query_time'=[0-9.]+s;;;0 'clients'=4;;;0
SQLite OK~0~-f sqlite.ini~^VALKORIS OK - data source VK_SQLITE: 3 clients in
refused connect~2~-f refused.ini~^VALKORIS CRITICAL - data source T_REFUSED: connect failed: SQL state 28000, native code 1045: \[unixODBC\]\[testdrv\] 
client range~1~-f ok.ini --clients-warning 5:~^VALKORIS WARNING - data source T_OK: 4 clients
missing file~3~-f nope.ini~^VALKORIS UNKNOWN - configuration file nope\.ini cannot be opened: 
bad option~3~-x~^VALKORIS UNKNOWN - 
EOF

# ---- the bound: a hung driver call ends within it and half a second, by
# the program's own measure ('time'); seen from here, Wine's start of the
# program is counted too, up to a second more.
for entry in "hang_connect.ini|connect|1" "hang_exec.ini|count|1.5" "hang_fetch.ini|count|1"; do
  IFS='|' read -r file step bound <<< "$entry"
  start=$(date +%s%N)
  tl_run "$CHECK" -k valuekey -t "$bound" -f "$file"
  took=$(ms_since "$start")
  tl_expect_match "hung $file" 2 "^VALKORIS CRITICAL - data source T_HANG_[A-Z]+: $step did not answer within $bound s"
  own=$(sed -n "s/.*'time'=\([0-9.]*\)s.*/\1/p" "$TL_OUT")
  if awk -v t="${own:-99}" -v b="$bound" -v w="$took" \
    'BEGIN { exit !(t >= b - 0.05 && t <= b + 0.5 && w <= (b + 1.5) * 1000) }'; then
    tl_ok "hung $file: ${own} s, $took ms"
  else
    tl_fail "hung $file: ended within the bound and half a second" "${own:-no} s, $took ms, -t $bound"
  fi
done

# Four hung checks at once with -j 4 end together at the bound; with -j 2
# they take two bounds.
for jobs in 4 2; do
  start=$(date +%s%N)
  tl_run "$CHECK" -k valuekey -t 1 -j "$jobs" -f hang1.ini -f hang2.ini -f hang3.ini -f hang4.ini
  took=$(ms_since "$start")
  tl_expect_match "four hung files, -j $jobs" 2 "^VALKORIS CRITICAL - 4 files: 4 CRITICAL"
  rounds=$((4 / jobs))
  if [ "$took" -ge $((rounds * 950)) ] && [ "$took" -le $((rounds * 1000 + 500 + 1000)) ]; then
    tl_ok "four hung files, -j $jobs: $took ms"
  else
    tl_fail "four hung files, -j $jobs: $rounds bounds" "$took ms"
  fi
done

# ---- the formats, read by the real parsers
tl_run "$CHECK" -k valuekey --format json -f ok.ini -f refused.ini -f sqlite.ini
"$PYTHON" - "$TL_OUT" << 'EOF' && tl_ok "JSON lines" || tl_fail "JSON lines" "$(cat "$TL_OUT")"
import json, sys
rows = [json.loads(line) for line in open(sys.argv[1], encoding="utf-8")]
assert [r["state"] for r in rows] == ["OK", "CRITICAL", "OK"], rows
assert rows[0]["clients"] == 4 and rows[2]["clients"] == 3, rows
assert rows[1]["sql_state"] == "28000" and rows[1]["native_code"] == 1045, rows
EOF
if "$PYTHON" -c 'import prometheus_client' 2> /dev/null; then
  tl_run "$CHECK" -k valuekey --format prometheus -f ok.ini -f refused.ini
  "$PYTHON" - "$TL_OUT" << 'EOF' && tl_ok "Prometheus text" || tl_fail "Prometheus text" "$(cat "$TL_OUT")"
import sys
from prometheus_client.parser import text_string_to_metric_families
text = open(sys.argv[1], encoding="utf-8").read()
samples = {(s.name, s.labels.get("file")): s.value
           for f in text_string_to_metric_families(text) for s in f.samples}
assert samples[("valkoris_check_success", "ok.ini")] == 1, samples
assert samples[("valkoris_check_success", "refused.ini")] == 0, samples
EOF
fi
grep -Fq "$PASS" "$TL_DIR/.out" && tl_fail "no password in the output"

# ---- no password in part: a short one takes the message with it, and a
# cut inside a long one leaves none of it
tl_run "$CHECK" -k valuekey -v -f short.ini
tl_expect_match "a short password: the plug-in line and -v" 2 \
  "^VALKORIS CRITICAL - data source T_SHORT: connect failed: SQL state 28000, native code 1045: $WITHHELD \\| .*
connect record 1 of 1: SQL state 28000, native code 1045: $WITHHELD"
tl_run "$CHECK" -k valuekey --format json -f short.ini
WITHHELD=$WITHHELD "$PYTHON" - "$TL_OUT" << 'EOF' && tl_ok "a short password: JSON" || tl_fail "a short password: JSON" "$(cat "$TL_OUT")"
import json, os, sys
rows = [json.loads(line) for line in open(sys.argv[1], encoding="utf-8")]
assert rows[0]["message"] == os.environ["WITHHELD"], rows
EOF
every_format() {
  local format
  for format in plugin json prometheus checkmk; do "$CHECK" -k valuekey -v --format "$format" "$@"; done
}
tl_cut_password "a password that the driver manager's cut falls in: no piece in any format" \
  "$CUT" plan.T_CUT every_format -f cut.ini

# ---- -o replaces the file in one step; a folder is refused
mkdir out
echo old > out/valkoris.prom
tl_run "$CHECK" -k valuekey --format prometheus -o out/valkoris.prom -f ok.ini
tl_expect_text "-o: nothing on standard output" 0 ''
grep -q '^valkoris_check_success{file="ok.ini",.*} 1$' out/valkoris.prom &&
  [ "$(ls -A out)" = valkoris.prom ] && tl_ok "-o: the new output, nothing left beside it" ||
  tl_fail "-o: the new output, nothing left beside it" "$(ls -lA out; cat out/valkoris.prom)"
tl_run "$CHECK" -k valuekey -o out -f ok.ini
tl_expect_match "-o naming a folder" 3 "^VALKORIS UNKNOWN - -o: out is a folder"
# Either slash separates: a missing folder and a folder are told before any
# check; a name as long as a folder takes is written.
tl_run "$CHECK" -k valuekey -o 'C:\nonexistent\folder\v.prom' -f ok.ini
tl_expect_match "-o in a missing folder, backslashes" 3 \
  '^VALKORIS UNKNOWN - -o: the folder C:\\nonexistent\\folder does not exist'
tl_run "$CHECK" -k valuekey -o 'out\' -f ok.ini
tl_expect_match "-o ending with a backslash" 3 '^VALKORIS UNKNOWN - -o: out\\ is a folder, not a regular file'
name=$(printf 'n%.0s' $(seq 245)).prom
tl_run "$CHECK" -k valuekey --format prometheus -o "out\\$name" -f ok.ini
[ "$TL_STATUS" = 0 ] && grep -q '^valkoris_check_success{' "out/$name" &&
  [ "$(ls -A out | grep -c .)" = 2 ] && tl_ok "-o with a name of 250 characters" ||
  tl_fail "-o with a name of 250 characters" "status $TL_STATUS" "$(cat "$TL_OUT")" "$(ls -A out)"
rm -f "out/$name"

# ---- -o never replaces a file the run reads, by any name Windows gives it:
# either case, either slash, the full path
cp valuekey valuekey.was && cp ok.ini ok.was
W=$(winepath -w "$TL_DIR" 2> /dev/null)
calls_before=$(grep -c '^SQLConnect' driver.log)
for entry in "VALUEKEY|the key file valuekey" "Ok.Ini|the configuration file ok.ini" \
  "$W\\ok.ini|the configuration file ok.ini" "${W//\\//}/ValueKey|the key file valuekey"; do
  IFS='|' read -r target words <<< "$entry"
  tl_run "$CHECK" -k valuekey --format prometheus -o "$target" -f ok.ini
  [ "$TL_STATUS" = 3 ] && grep -q '^VALKORIS UNKNOWN - -o: ' "$TL_OUT" &&
    grep -qF "names $words (the same volume and file index), which this run reads" "$TL_OUT" &&
    tl_ok "-o $target: refused" || tl_fail "-o $target: refused" "status $TL_STATUS" "$(cat "$TL_OUT")"
done
[ "$(grep -c '^SQLConnect' driver.log)" = "$calls_before" ] && cmp valuekey valuekey.was &&
  cmp ok.ini ok.was && tl_ok "-o naming a file the run reads: no check, both files as they were" ||
  tl_fail "-o naming a file the run reads: no check, both files as they were"

# ---- labels from Windows paths: "\" and "/" alike, the drive's letter
# without its colon
want="${W:0:1}_$(printf '%s' "${W:3}" | tr '\\' _)_ok.ini"
for path in "$W\\ok.ini" "${W//\\//}/ok.ini"; do
  tl_run "$CHECK" -k valuekey --format json -f "$path"
  [ "$TL_STATUS" = 0 ] && grep -qF "\"label\":\"$want\"" "$TL_OUT" && tl_ok "the label of $path" ||
    tl_fail "the label of $path: $want" "$(cat "$TL_OUT")"
done
# A path that holds "=" is refused with the hint to give it a label, and
# taken after one.
cp ok.ini 'a=b.ini'
tl_run "$CHECK" -k valuekey -f "$W\\a=b.ini"
tl_expect_match "a path with =" 3 'a label holds only letters, digits, _ \. and - \(a file whose name holds = is given after a label of its own: -f LABEL=FILE\)'
tl_run "$CHECK" -k valuekey -f "ab=$W\\a=b.ini"
tl_expect_match "a path with = after a label" 0 '^VALKORIS OK - data source T_OK'

# ---- a failure's hint names Windows tools: PowerShell for a UTF-16 file
{ printf '\377\376'; iconv -f ASCII -t UTF-16LE ok.ini; } > utf16.ini
tl_run "$CHECK" -k valuekey --format json -f utf16.ini
"$PYTHON" - "$TL_OUT" << 'EOF' && tl_ok "UTF-16 hint with PowerShell" || tl_fail "UTF-16 hint with PowerShell" "$(cat "$TL_OUT")"
import json, sys
row = json.loads(open(sys.argv[1], encoding="utf-8").readline())
assert row["reason"] == "config_encoding", row
assert "Get-Content FILE | Set-Content -Encoding ascii NEW" in row["hint"], row
assert "iconv" not in row["hint"], row
assert row["hint"].endswith("valkoris-diagnose utf16.ini (run as this same account) for the rest"), row
EOF

# ---- the child mode is the program's own
printf x | wine "$EXE" --child-process > child.out 2> child.err
status=$?
[ "$status" = 127 ] && grep -q "not run by hand" child.err && tl_ok "child mode refused by hand" ||
  tl_fail "child mode refused by hand" "status $status" "$(cat child.err)"

# ---- a killed program leaves no check's process: the parent's Wine
# process is killed during a hung check; the job object's kill-on-close
# ends the child with it. Only this program's processes count, not those of
# another build's run: the program as started here, its children by its
# Windows path.
WINEXE=$(winepath -w "$EXE" 2> /dev/null)
processes() { ps -eo pid=,args= | S=$1 awk 'index($0, ENVIRON["S"]) { print $1 }'; }
children() { processes "$WINEXE --child-process" | sort; }
before=$(children)
# (wine itself, as its process is found by its arguments)
command wine "$EXE" -k valuekey -t 60 -j 2 -f hang1.ini -f hang2.ini > /dev/null 2>&1 &
wine_pid=$!
started=
for _ in $(seq 50); do
  now=$(comm -13 <(printf '%s\n' "$before") <(children) | grep -c .)
  [ "$now" -ge 2 ] && { started=1; break; }
  sleep 0.2
done
parent=$(processes "$EXE -k valuekey -t 60" | head -1)
if [ -z "$started" ] || [ -z "$parent" ]; then
  tl_fail "killed program: the checks started" "children: $(children | tr '\n' ' ')"
  kill -KILL "$wine_pid" $parent 2> /dev/null
else
  kill -KILL "$parent"
  wait "$wine_pid" 2> /dev/null
  gone=
  for _ in $(seq 25); do
    [ -z "$(comm -13 <(printf '%s\n' "$before") <(children))" ] && { gone=1; break; }
    sleep 0.2
  done
  [ -n "$gone" ] && tl_ok "killed program: no check's process left" ||
    tl_fail "killed program: no check's process left" "left: $(children | tr '\n' ' ')"
fi
# Whatever of this test is left is ended here, by its process numbers.
for pid in $(comm -13 <(printf '%s\n' "$before") <(children)); do kill -KILL "$pid"; done

tl_finish
