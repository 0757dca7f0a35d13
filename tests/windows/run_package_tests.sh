#!/usr/bin/env bash
# The Windows packages under Wine:
#  - the zip holds the programs, the README, both guides, the example configuration file,
#    the examples and the manual pages of check_valkoris and
#    valkoris-diagnose in a folder VALKORIS, the texts with CR LF;
#  - the MSI installs per machine with `msiexec /i ... /qn`: the programs in
#    %ProgramFiles%\VALKORIS, the folder %ProgramData%\VALKORIS; the
#    installed valkoris-encrypt.exe writes the demo's configuration file
#    with the key file of that folder, and the installed valkoris.exe checks
#    the demo's SQLite database with it, and so does check_valkoris.exe;
#    valkoris-diagnose.exe loads the key of that folder;
#  - installing it again replaces the programs; removing it (`msiexec /x`)
#    takes the programs and keeps the key file.
# It changes the Wine prefix in WINEPREFIX (scripts/test makes a temporary
# one); without one it is skipped.
# Usage: run_package_tests.sh MSI ZIP ATTACH_RODERADI_EXTENSION
set -u
HERE=$(cd "$(dirname "$0")" && pwd)
. "$HERE/../lib/testlib.sh"
MSI=$(realpath "$1")
ZIP=$(realpath "$2")
EXTENSION=$(realpath "$3")
if [ -z "${WINEPREFIX:-}" ]; then
  echo "skipped: no WINEPREFIX, and the test installs into it"
  exit 77
fi
tl_need unzip sqlite3 || exit 1
tl_odbc_driver "$TL_SQLITE_DRIVER" > /dev/null || exit 1
export WINEDEBUG=-all
tl_workdir valkoris-windows-package
PROGRAMS=$WINEPREFIX/drive_c/Program\ Files/VALKORIS
KEYDIR=$WINEPREFIX/drive_c/ProgramData/VALKORIS
FILES='VALKORIS/MERIDOLAN.INI.example
VALKORIS/README.txt
VALKORIS/check_valkoris.exe
VALKORIS/check_valkoris.txt
VALKORIS/examples/check-valkoris-task.xml
VALKORIS/examples/check-valkoris.cmd
VALKORIS/linux-guide.txt
VALKORIS/valkoris-diagnose.exe
VALKORIS/valkoris-diagnose.txt
VALKORIS/valkoris-encrypt.exe
VALKORIS/valkoris.exe
VALKORIS/windows-guide.txt'

# Every line feed of a text has its CR.
crlf_only() {
  [ -s "$1" ] && ! sed 's/\r$//' "$1" | grep -q $'\r' && [ "$(grep -c $'\r$' "$1")" = "$(wc -l < "$1")" ]
}

# ---- The zip.
unzip -q "$ZIP" -d zip || tl_fail "the zip unpacks"
got=$(cd zip && find . -type f | sed 's|^\./||' | sort)
if [ "$got" = "$FILES" ]; then tl_pass; else tl_fail "the zip's files" "$got"; fi
for text in README.txt linux-guide.txt windows-guide.txt MERIDOLAN.INI.example examples/check-valkoris.cmd \
  check_valkoris.txt valkoris-diagnose.txt; do
  if crlf_only "zip/VALKORIS/$text"; then tl_pass; else tl_fail "$text has CR LF line ends"; fi
done

# ---- Installed per machine.
[ ! -e "$PROGRAMS" ] || { tl_fail "no VALKORIS installed before the test"; tl_finish; exit 1; }
wine msiexec /i "$(winepath -w "$MSI" 2> /dev/null)" /qn
status=$?
if [ "$status" = 0 ] && [ -f "$PROGRAMS/valkoris.exe" ] && [ -f "$PROGRAMS/valkoris-encrypt.exe" ] &&
  [ -f "$PROGRAMS/examples/check-valkoris.cmd" ] && [ -d "$KEYDIR" ]; then
  tl_pass
else
  tl_fail "msiexec /i installs the programs and the key folder" "status $status" "$(ls -R "$PROGRAMS" "$KEYDIR" 2>&1)"
fi
for f in valkoris.exe valkoris-encrypt.exe check_valkoris.exe valkoris-diagnose.exe README.txt linux-guide.txt \
  windows-guide.txt; do
  cmp -s "$PROGRAMS/$f" "zip/VALKORIS/$f" || tl_fail "the installed $f is the zip's"
done

# ---- The demo's SQLite check with the installed programs and key folder.
sqlite3 meridolan.db <<'SQL'
CREATE TABLE KRS112MND (MANDANT INTEGER PRIMARY KEY, NAME TEXT);
INSERT INTO KRS112MND VALUES (10, 'Zentrale'), (20, 'Nord'), (30, 'Sued'), (40, 'West');
SQL
tl_odbc_init .
tl_sqlite_data_source MERIDOLAN_DEMO "$TL_DIR/meridolan.db" "$EXTENSION" NoCreat=1 || exit 1
(umask 077 && printf 'DEMOKEY\n' > "$KEYDIR/valuekey")
: > MERIDOLAN.INI
for entry in DATABASE:MERIDOLAN_DEMO LOGIN:demo PASS:demo-secret; do
  printf '%s' "${entry#*:}" | wine "$PROGRAMS/valkoris-encrypt.exe" -r MERIDOLAN 12 "${entry%%:*}" >> MERIDOLAN.INI
done
tl_run wine "$PROGRAMS/valkoris.exe" MERIDOLAN.INI
tl_expect_text "the installed valkoris.exe checks the demo database" 100 \
  "Check DB - Connect OK (Mandant: 4)\r\n$(printf '*%.0s' {1..60})\r\n"
tl_run wine "$PROGRAMS/check_valkoris.exe" -f MERIDOLAN.INI
tl_expect_match "the installed check_valkoris.exe checks it with the key of the key folder" 0 \
  "^VALKORIS OK - data source MERIDOLAN_DEMO: 4 clients in "
wine "$PROGRAMS/valkoris-diagnose.exe" MERIDOLAN.INI --connect > diagnose.out 2>&1
status=$?
if [ "$status" = 1 ] &&
  grep -Fq "path: C:\\\\ProgramData\\\\VALKORIS\\\\valuekey (the installation's key file)" diagnose.out &&
  grep -q '^  OK: a key of 7 bytes is loaded' diagnose.out && grep -q '^  OK: counted 4 clients' diagnose.out; then
  tl_pass
else
  tl_fail "the installed valkoris-diagnose.exe loads the key of the key folder" "status $status" "$(cat diagnose.out)"
fi

# ---- Installed again: replaced, one product; removed: the key file stays.
wine msiexec /i "$(winepath -w "$MSI" 2> /dev/null)" /qn || tl_fail "msiexec /i a second time"
products=$(wine reg query 'HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall' /s 2> /dev/null | grep -c 'DisplayName.*VALKORIS')
[ "$products" = 1 ] && tl_pass || tl_fail "installed again: one VALKORIS" "$products listed"
wine msiexec /x "$(winepath -w "$MSI" 2> /dev/null)" /qn
status=$?
if [ "$status" = 0 ] && [ ! -e "$PROGRAMS/valkoris.exe" ] && [ -f "$KEYDIR/valuekey" ]; then
  tl_pass
else
  tl_fail "msiexec /x removes the programs and keeps the key file" "status $status" "$(ls -R "$PROGRAMS" "$KEYDIR" 2>&1)"
fi
rm -rf "$KEYDIR"

tl_finish
