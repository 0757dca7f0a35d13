#!/usr/bin/env bash
# The cmd examples of the Windows guide under Wine: every block marked
# "bat run" in doc/windows-guide.md is run with `wine cmd /c`, as a .cmd
# file with CR LF, on the installed MSI: the demo's SQLite database as the
# data source MERIDOLAN (through Wine's odbc32 and unixODBC's files, as
# under Wine SQLConnect reads them), the key file in
# %ProgramData%\VALKORIS (put back before each block) and the configuration
# file C:\MERIDOLAN\MERIDOLAN.INI. Each block ends with status 0, or the
# status=N its info string names; input=WORD is typed at it (with CR LF);
# writes=valuekey checks that the key file then holds exactly WORD and CR
# LF, no blank; record=SECTION,CLIENT,KEY,VALUE that the block printed the
# record valkoris-encrypt.exe writes of exactly VALUE. Blocks Wine only stubs (icacls, net, PowerShell) are marked
# not-run in the guide.
#   run_doc_examples.sh TOP MSI SQLITE-EXTENSION
set -u
HERE=$(cd "$(dirname "$0")" && pwd)
. "$HERE/../lib/testlib.sh"
TOP=$1
MSI=$2
EXTENSION=$3
if [ -z "${WINEPREFIX:-}" ] || ! command -v wine > /dev/null; then
  echo "SKIP: no Wine prefix (scripts/test makes one)"
  exit 77
fi
tl_need sqlite3 python3 || exit 1
export WINEDEBUG=-all
# Each wine below runs through run_wine.sh, which makes a start that Wine
# gave up again.
wine() { bash "$HERE/run_wine.sh" "$@"; }
tl_workdir valkoris-windows-doc
PROGRAMS=$WINEPREFIX/drive_c/Program\ Files/VALKORIS
KEYDIR=$WINEPREFIX/drive_c/ProgramData/VALKORIS
SITE=$WINEPREFIX/drive_c/MERIDOLAN
[ ! -e "$PROGRAMS" ] && [ ! -e "$SITE" ] || { tl_fail "no VALKORIS and no C:\\MERIDOLAN before the test"; tl_finish; exit 1; }
cleanup() {
  wine reg delete 'HKLM\SOFTWARE\ODBC\ODBC.INI\ODBC Data Sources' /v MERIDOLAN /f /reg:64 > /dev/null 2>&1
  wine msiexec /x "$(winepath -w "$MSI" 2> /dev/null)" /qn > /dev/null 2>&1
  rm -rf "$SITE" "$KEYDIR"
}
tl_at_exit cleanup

python3 "$TOP/tests/docs/run_doc_examples.py" --extract bat "$TOP" doc/windows-guide.md blocks || tl_fail "every cmd block of the guide says run or not-run"
wine msiexec /i "$(winepath -w "$MSI" 2> /dev/null)" /qn || { tl_fail "msiexec /i installs VALKORIS"; tl_finish; exit 1; }

tl_demo_database meridolan.db || exit 1
tl_odbc_init .
tl_sqlite_data_source MERIDOLAN "$TL_DIR/meridolan.db" "$EXTENSION" NoCreat=1 || exit 1
put_key() { (umask 077 && printf 'DOCKEY\n' > "$KEYDIR/valuekey"); }
put_key
mkdir -p "$SITE"
for entry in DATABASE:MERIDOLAN LOGIN:valkoris PASS:change-me; do
  printf '%s' "${entry#*:}" | wine "$PROGRAMS/valkoris-encrypt.exe" -r MERIDOLAN 12 "${entry%%:*}" >> "$SITE/MERIDOLAN.INI"
done
# The data source's name in the 64-bit view's list, as the ODBC
# administrator writes it (connecting, Wine's driver manager reads
# unixODBC's files).
wine reg add 'HKLM\SOFTWARE\ODBC\ODBC.INI\ODBC Data Sources' /v MERIDOLAN /t REG_SZ /d SQLite3 /f /reg:64 > /dev/null 2>&1
# Wine derives the access list from the mode: readable by its owner alone.
chmod 0600 "$SITE/MERIDOLAN.INI"

for meta in blocks/*.meta; do
  n=${meta%.meta}
  { IFS= read -r where; IFS= read -r want; IFS= read -r input; IFS= read -r writes; IFS= read -r record; } < "$meta"
  put_key
  if [ -n "$input" ]; then
    printf '%s\r\n' "$input" > "$n.in"
  else
    : > "$n.in"
  fi
  wine cmd /c "$(winepath -w "$n.cmd" 2> /dev/null)" < "$n.in" > "$n.out" 2>&1
  status=$?
  problem=
  [ "$status" = "$want" ] || problem="status $status, expected $want"
  if [ -z "$problem" ] && [ "$writes" = valuekey ] &&
    ! printf '%s\r\n' "$input" | cmp -s - "$KEYDIR/valuekey"; then
    problem="the key file holds $(od -c "$KEYDIR/valuekey" | head -n 2 | tr -s ' ' | paste -sd' ' -), not the key and CR LF"
  fi
  if [ -z "$problem" ] && [ -n "$record" ]; then
    IFS=, read -r section client key value <<< "$record"
    entry=$(printf '%s' "$value" | wine "$PROGRAMS/valkoris-encrypt.exe" -r "$section" "$client" "$key" | tr -d '\r' | sed -n 2p)
    tr -d '\r' < "$n.out" | grep -qxF "$entry" || problem="no record of exactly '$value' ($entry) in its output"
  fi
  if [ -z "$problem" ]; then
    tl_ok "$where"
  else
    tl_fail "$where" "$problem" "$(cat "$n.out")"
  fi
done
tl_finish
