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
#  - the installed key file: %ProgramData%\VALKORIS\valuekey, or the build's
#    setting with either slash.
# Usage: run_windows_tests.sh BUILD_FOLDER TESTS_FOLDER [TEST_ODBC_DRIVER]
#   BUILD_FOLDER   the Windows build (valkoris.exe, valkoris-under-test.exe, ...)
#   TESTS_FOLDER   its tests/windows (status_launcher.exe, crash_probe.exe,
#                  the key-setting variants)
set -u
HERE=$(cd "$(dirname "$0")" && pwd)
. "$HERE/../lib/testlib.sh"
BUILD=$(realpath "$1")
TESTS=$(realpath "$2")
DRIVER=${3:+$(realpath "$3")}
EXPECTED=$HERE/../cli/expected
export WINEDEBUG=-all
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

# ---- Text mode: the usage, byte for byte, with CR LF.
tl_run wine "$TOOL"
cat "$EXPECTED/banner.txt" "$EXPECTED/usage.txt" | crlf > want.txt
tl_expect "standard output in text mode" 99 want.txt

# ---- A closed standard output is NUL, and the loss is told.
wine "$TOOL" > /dev/null 2> err.txt >&-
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
tl_run wine "$BUILD/valkoris-under-test.exe" MERIDOLAN.INI
rm -f valuekey

# ---- The installed programs' key file: found at run time under
# %ProgramData%; a path the build sets, with either slash.
tl_run wine "$BUILD/valkoris.exe" MERIDOLAN.INI
tl_expect_text "the installed key file" 97 'ERROR: Schluesseldatei nicht lesbar: C:\\ProgramData\\VALKORIS\\valuekey\r\n'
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
  printf '@"%s" MERIDOLAN.INI > NUL\r\n@echo %%ERRORLEVEL%%\r\n' "$(windows_path "$TOOL")" > status.cmd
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
        "%ERRORLEVEL% $got, GetExitCodeProcess $logged, Linux parent $direct; expected $windows, $windows, $linux"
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

tl_finish
