#!/usr/bin/env bash
# What only the Windows build does, under Wine, read without the suites'
# launchers where they would hide it:
#  - standard output in text mode: CR LF, otherwise the POSIX bytes;
#  - the count's result is the status, read inside Wine (a batch file's
#    %ERRORLEVEL%, and GetExitCodeProcess through the status launcher);
#    0 and 100 become 98; what a Linux parent of Wine sees of it;
#  - an exception nothing handles ends the process with its code, nothing
#    printed, no debugger (without the guard Wine starts one);
#  - a closed standard output is given NUL and told;
#  - paths with characters outside ASCII, from the wide command line;
#  - a device is no configuration or key file;
#  - the key file's access list as Wine derives it from the Unix mode;
#  - the installed key file: %ProgramData%\VALKORIS\valuekey, named so that
#    no file opens by it when that folder cannot be found, or the build's
#    setting with either slash;
#  - valkoris-encrypt.exe: piped input as on Linux (the same records as the
#    Linux build writes, after CR LF), records at the rooms' edges with the
#    CR that text mode writes, read back whole by the check; at a console
#    (Wine makes one of a pseudo terminal) the value is not echoed, and
#    Ctrl+C ends the prompt without a value.
# Usage: run_windows_tests.sh BUILD_FOLDER TESTS_FOLDER [HOST_BUILD]
#   BUILD_FOLDER   the Windows build (valkoris.exe, valkoris-under-test.exe, ...)
#   TESTS_FOLDER   its tests/windows (status_launcher.exe, crash_probe.exe,
#                  the key-setting variants)
#   HOST_BUILD     a Linux build: its test ODBC driver and valkoris-encrypt
set -u
HERE=$(cd "$(dirname "$0")" && pwd)
. "$HERE/../lib/testlib.sh"
BUILD=$(realpath "$1")
TESTS=$(realpath "$2")
HOST=${3:+$(realpath "$3")}
DRIVER=${HOST:+$HOST/tests/odbc_driver/libtest_odbc_driver.so}
ENCRYPT=$BUILD/valkoris-encrypt.exe
EXPECTED=$HERE/../cli/expected
export WINEDEBUG=-all
# Each wine below runs through run_wine.sh, which makes a start that Wine
# gave up again.
wine() { bash "$HERE/run_wine.sh" "$@"; }
TOOL=$BUILD/valkoris-under-test.exe
LAUNCHER=$TESTS/status_launcher.exe
tl_workdir valkoris-windows
export ODBCSYSINI=$TL_DIR ODBCINI=$TL_DIR/odbc.ini
: > odbc.ini
: > odbcinst.ini

# The Windows path of a Unix one (Wine's drive Z: is the root).
windows_path() {
  printf 'Z:%s' "$(realpath -m "$1" | tr / '\\')"
}
crlf() { sed 's/$/\r/' "$@"; }
# tl_run with standard input from FILE.
run_with_input() {
  local input=$1
  shift
  TL_OUT=$TL_DIR/.out
  "$@" < "$input" > "$TL_OUT" 2> "$TL_DIR/.err"
  TL_STATUS=$?
}

# ---- Text mode: the usage, byte for byte, with CR LF.
tl_run wine "$TOOL"
cat "$EXPECTED/banner.txt" "$EXPECTED/usage.txt" | crlf > want.txt
tl_expect "standard output in text mode" 99 want.txt

# ---- A closed standard output is NUL, and the loss is told.
# (wine itself: run_wine.sh would give the program a file to write to)
command wine "$TOOL" > /dev/null 2> err.txt >&-
status=$?
printf 'ERROR: Ausgabe nicht geschrieben\r\n' > want.txt
if [ "$status" = 99 ] && cmp -s err.txt want.txt; then
  tl_pass
else
  tl_fail "closed standard output" "status $status" "$(od -c err.txt | head -5)"
fi

# ---- Unhandled exceptions: status the exception code, nothing printed.
while IFS='|' read -r kind code; do
  rm -f status.log
  VALKORIS_STATUS_LOG=$TL_DIR/status.log tl_run wine "$LAUNCHER" "$TESTS/crash_probe.exe" "$kind"
  if [ "$(cat status.log 2> /dev/null)" = "$code" ] && [ ! -s "$TL_OUT" ] && [ ! -s .err ]; then
    tl_pass
  else
    tl_fail "unhandled $kind exception" "status $(cat status.log 2> /dev/null), expected $code" \
      "$(cat "$TL_OUT" .err | head -5)"
  fi
done <<'CASES'
access|-1073741819
trap|-1073741795
CASES
# Without the guard, Wine's debugger would have its say: the check above
# can tell.
timeout 30 wine "$LAUNCHER" "$TESTS/crash_probe.exe" access unguarded > /dev/null 2> err.txt
if grep -q 'Unhandled' err.txt; then
  tl_pass
else
  tl_fail "an unguarded exception is reported by Wine" "$(head -3 err.txt)"
fi

# ---- Files: a device is refused like a FIFO; a path beyond ASCII opens.
missing='ERROR: MERIDOLAN.INI existiert nicht'
tl_run wine "$TOOL" NUL
tl_expect_text "the device NUL is no configuration file" 97 "$missing"
printf 'x;S;\n12;DATABASE;00\n' > MERIDOLAN.INI
tl_run wine "$TOOL" MERIDOLAN.INI
tl_expect_text "no key file" 97 'ERROR: Schluesseldatei nicht lesbar: valuekey\r\n'
far='Prüfung-€-日本'
mkdir "$far"
printf 'x;S;\n12;DATABASE;00\n' > "$far/MERIDOLAN.INI"
LC_ALL=C.UTF-8 tl_run wine "$TOOL" "$far/MERIDOLAN.INI"
tl_expect_text "a configuration file beyond ASCII opens" 97 'ERROR: Schluesseldatei nicht lesbar: valuekey\r\n'
LC_ALL=C.UTF-8 tl_run wine "$TOOL" "$far\\MERIDOLAN.INI"
tl_expect_text "a back slash in the configuration file's path" 97 'ERROR: Schluesseldatei nicht lesbar: valuekey\r\n'

# ---- The key file's access list, as Wine derives it from the mode: the
# others' bits become entries for Everyone (Wine gives the group none).
while IFS='|' read -r mode words; do
  rm -f valuekey
  printf 'TESTKEY\n' > valuekey
  chmod "$mode" valuekey
  tl_run wine "$TOOL" MERIDOLAN.INI
  if [ -n "$words" ]; then
    tl_expect_text "key file mode $mode" 97 "ERROR: Schluesseldatei $words: valuekey\r\n"
  elif grep -q Schluesseldatei "$TL_OUT"; then
    tl_fail "key file mode $mode is accepted" "$(cat "$TL_OUT")"
  else
    tl_pass
  fi
done <<'CASES'
600|
400|
644|fuer andere lesbar
604|fuer andere lesbar
602|fuer andere schreibbar
666|fuer andere schreibbar
CASES
# valkoris-encrypt.exe has the same rule and its own words.
chmod 644 valuekey
printf 'x' > value
run_with_input value wine "$ENCRYPT" -k valuekey
tl_expect_text "valkoris-encrypt: key file mode 644" 1 ""
grep -qx $'valkoris-encrypt: the key file may be read by others: valuekey\r' .err ||
  tl_fail "valkoris-encrypt: key file mode 644: message" "$(cat .err)"
rm -f valuekey
# A key file beyond ASCII.
mkdir "$far/Schlüssel"
(umask 077 && printf 'TESTKEY\n' > "$far/Schlüssel/valuekey")
LC_ALL=C.UTF-8 run_with_input value wine "$ENCRYPT" -k "$far/Schlüssel/valuekey"
tl_expect_match "valkoris-encrypt: a key file beyond ASCII" 0 $'^[0-9A-F]{16}\r\n$'

# ---- The installed programs' key file: found at run time under
# %ProgramData%; a path the build sets, with either slash.
tl_run wine "$BUILD/valkoris.exe" MERIDOLAN.INI
tl_expect_text "the installed key file" 97 'ERROR: Schluesseldatei nicht lesbar: C:\\ProgramData\\VALKORIS\\valuekey\r\n'

# When the ProgramData folder cannot be found (its registered path names a
# folder that does not exist), the messages name what was looked for, and
# no file of that name is read, not even one that Linux lets exist in the
# working folder.
folders='HKLM\Software\Microsoft\Windows\CurrentVersion\Explorer'
registered() {
  wine reg query "$folders\\$1" /v 'Common AppData' 2> /dev/null | tr -d '\r' |
    sed -n 's/^ *Common AppData *\(REG_[A-Z_]*\) *\(.*\)$/\1|\2/p'
}
user_folders=$(registered 'User Shell Folders')
shell_folders=$(registered 'Shell Folders')
restore_folders() {
  wine reg add "$folders\\User Shell Folders" /v 'Common AppData' /t "${user_folders%%|*}" \
    /d "${user_folders#*|}" /f > /dev/null 2>&1
  wine reg add "$folders\\Shell Folders" /v 'Common AppData' /t "${shell_folders%%|*}" \
    /d "${shell_folders#*|}" /f > /dev/null 2>&1
}
if [ -n "$user_folders" ] && [ -n "$shell_folders" ]; then
  tl_at_exit restore_folders
  wine reg add "$folders\\User Shell Folders" /v 'Common AppData' /t REG_EXPAND_SZ \
    /d 'C:\no-such-folder' /f > /dev/null 2>&1
  mkdir -p '<ProgramData folder not found>/VALKORIS'
  (umask 077 && printf 'TESTKEY\n' > '<ProgramData folder not found>/VALKORIS/valuekey')
  tl_run wine "$BUILD/valkoris.exe" MERIDOLAN.INI
  tl_expect_text "no ProgramData folder: valkoris.exe names the key file looked for" 97 \
    'ERROR: Schluesseldatei nicht lesbar: <ProgramData folder not found>\\VALKORIS\\valuekey\r\n'
  tl_run wine "$BUILD/check_valkoris.exe" -f MERIDOLAN.INI
  tl_expect_match "no ProgramData folder: check_valkoris.exe names the key file looked for" 3 \
    '^VALKORIS UNKNOWN - key file <ProgramData folder not found>\\VALKORIS\\valuekey cannot be used: [^|]+'
  restore_folders
  rm -r '<ProgramData folder not found>'
  tl_run wine "$BUILD/valkoris.exe" MERIDOLAN.INI
  tl_expect_text "the ProgramData folder found again" 97 'ERROR: Schluesseldatei nicht lesbar: C:\\ProgramData\\VALKORIS\\valuekey\r\n'
else
  tl_fail "the registered ProgramData folder can be read" "$user_folders" "$shell_folders"
fi
mkdir keys
(umask 077 && printf 'TESTKEY\n' > keys/valuekey)
for variant in slash backslash; do
  tl_run wine "$TESTS/valkoris-key-$variant.exe" MERIDOLAN.INI
  if grep -q Schluesseldatei "$TL_OUT"; then
    tl_fail "the build's key file with a $variant" "$(cat "$TL_OUT")"
  else
    tl_pass
  fi
done

# ---- The status is the count's result, read inside Wine.
if [ -n "$DRIVER" ]; then
  printf '[ValkorisTestDriver]\nDriver = %s\n' "$DRIVER" > odbcinst.ini
  printf '[TESTDSN]\nDriver = ValkorisTestDriver\n' > odbc.ini
  export VALKORIS_TESTDRV_PLAN=$TL_DIR/plan VALKORIS_TESTDRV_LOG=$TL_DIR/driver.log
  tl_key TESTKEY
  : > MERIDOLAN.INI
  for entry in DATABASE:TESTDSN LOGIN:alice PASS:secret; do
    printf '%s' "${entry#*:}" | wine "$BUILD/valkoris-test-record.exe" valuekey MERIDOLAN 12 "${entry%%:*}" |
      tr -d '\r' >> MERIDOLAN.INI
  done
  printf '@"%s" MERIDOLAN.INI > status.out 2>&1\r\n@echo %%ERRORLEVEL%%\r\n' "$(windows_path "$TOOL")" > status.cmd
  # plan | %ERRORLEVEL% and GetExitCodeProcess | what a Linux parent sees
  while IFS='|' read -r plan windows linux; do
    printf '%s\n' $plan > plan
    got=$(wine cmd /c status.cmd | tr -d '\r')
    rm -f status.log
    VALKORIS_STATUS_LOG=$TL_DIR/status.log wine "$LAUNCHER" "$TOOL" MERIDOLAN.INI > /dev/null
    logged=$(cat status.log)
    wine "$TOOL" MERIDOLAN.INI > /dev/null
    direct=$?
    if [ "$got" = "$windows" ] && [ "$logged" = "$windows" ] && [ "$direct" = "$linux" ]; then
      tl_pass
    else
      tl_fail "status of plan '$plan'" \
        "%ERRORLEVEL% $got, GetExitCodeProcess $logged, Linux parent $direct; expected $windows, $windows, $linux" \
        "$(cat status.out)"
    fi
  done <<'CASES'
count=42|100|100
connect=error|99|99
exec=error exec_native=42|42|42
exec=error exec_native=-204|-204|52
exec=error exec_native=0|-1|255
exec=error exec_native=256|256|1
exec=error exec_native=356|356|100
exec=error exec_native=100|98|98
exec=error exec_native=-2147483648|-2147483648|1
CASES
fi

# ---- valkoris-encrypt.exe reads piped input as bytes, as the Linux build
# does: its output is the Linux build's, each line feed a CR LF.
if [ -n "$HOST" ]; then
  tl_key TESTKEY
  while IFS='|' read -r name input; do
    printf "$input" > value
    "$HOST/valkoris-encrypt" -k valuekey -r MERIDOLAN 12 PASS < value > linux.out 2> linux.err
    linux=$?
    wine "$ENCRYPT" -k valuekey -r MERIDOLAN 12 PASS < value > windows.out 2> windows.err
    windows=$?
    if [ "$windows" = "$linux" ] && cmp -s <(crlf linux.out) windows.out &&
      cmp -s <(crlf linux.err) windows.err; then
      tl_pass
    else
      tl_fail "valkoris-encrypt input: $name" "status $windows, Linux $linux" \
        "$(od -c windows.out windows.err | head -5)"
    fi
  done <<'CASES'
a value|geheim
its line feed|geheim\n
CR LF|geheim\r\n
a Ctrl-Z is a byte of the value|geh\032eim
a second line|geheim\nmehr\n
a zero byte|geh\000eim
CASES
fi

# ---- At a console: no echo while the value is typed; Ctrl+C ends it.
# (cmd's own prompt echoes: the check can tell.)
if [ -n "$HOST" ]; then
  printf geheim | "$HOST/valkoris-encrypt" -k valuekey > linux.out
  while IFS='|' read -r name action want; do
    [ "$want" = VALUE ] && want=$(cat linux.out)
    got=$(timeout 30 python3 "$HERE/console_prompt.py" "$action" wine "$ENCRYPT" -k valuekey)
    expected=$(printf 'typed text seen: no\nprinted: %s' "$want")
    if [ "$(printf '%s\n' "$got" | head -n 2)" = "$expected" ]; then
      tl_pass
    else
      tl_fail "valkoris-encrypt at a console: $name" "$got"
    fi
  done <<'CASES'
the value typed without echo|type:geheim|VALUE
Ctrl+C at the prompt|ctrl-c|
CASES
  got=$(timeout 30 python3 "$HERE/console_prompt.py" type:geheim wine cmd /c 'set /p X=Value: ')
  [ "$(printf '%s\n' "$got" | head -n 1)" = 'typed text seen: yes' ] && tl_pass ||
    tl_fail "a prompt that echoes is seen to echo" "$got"
fi

# ---- Records at the rooms' edges, written with CR LF: a header line holds
# 199 characters, an entry line 399, both with their CR LF. The check reads
# them back whole (the test driver logs what reached SQLConnect).
if [ -n "$DRIVER" ]; then
  S184=$(printf 'S%.0s' {1..184})
  K192=$(printf 'K%.0s' {1..192})
  V96=$(printf 'v%.0s' {1..96})
  USER23=UUUUUUUUUUUUUUUUUUUUUU1
  PASS23='P;P P;P P;P P;P P;P P;2'
  : > MERIDOLAN.INI
  while IFS='|' read -r name section client key value problem; do
    printf '%s' "$value" > value
    run_with_input value wine "$ENCRYPT" -k valuekey -r "$section" "$client" "$key"
    if [ -z "$problem" ]; then
      if [ "$TL_STATUS" = 0 ] && [ "$(sed -n 1p "$TL_OUT")" = "$client;$section;"$'\r' ]; then
        tl_pass
        cat "$TL_OUT" >> MERIDOLAN.INI
      else
        tl_fail "record: $name" "status $TL_STATUS" "$(cat "$TL_OUT" .err)"
      fi
    else
      tl_expect_text "record refused: $name" 1 ""
      grep -qxF "valkoris-encrypt: $problem"$'\r' .err || tl_fail "record refused: $name: message" "$(cat .err)"
    fi
  done <<CASES
entry line at its room|M|-2147483647|$K192|$V96|
header line at its room|$S184|-2147483647|DATABASE|TESTDSN|
header line at its room, largest client|${S184}S|2147483647|LOGIN|$USER23|
connection value|$S184|-2147483647|PASS|$PASS23|
header line one over|${S184}S|-2147483647|DATABASE|x|client number and section do not fit the header line (199 characters)
entry line one over|M|-2147483647|${K192}K|$V96|client number, key and value do not fit the entry line (399 characters)
CASES
  longest=$(awk '{ if (length($0) + 1 > n) n = length($0) + 1 } END { print n }' MERIDOLAN.INI)
  [ "$longest" = 399 ] || tl_fail "the longest line is 399 characters with its CR LF" "$longest"
  printf 'count=3\n' > plan
  : > driver.log
  tl_run wine "$TOOL" MERIDOLAN.INI
  tl_expect_text "records at the rooms' edges read back" 100 \
    "Check DB - Connect OK (Mandant: 3)\r\n$(printf '*%.0s' {1..60})\r\n"
  want="SQLConnect #2 server=[TESTDSN] user=[$USER23] auth=[$PASS23]"
  grep -qxF "$want" driver.log || tl_fail "records at the rooms' edges: values at SQLConnect" "$(grep SQLConnect driver.log)"
fi

tl_finish
