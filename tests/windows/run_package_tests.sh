#!/usr/bin/env bash
# The Windows packages under Wine:
#  - the zip holds the programs, the README, both guides, the example configuration file,
#    the examples and the manual pages of check_valkoris and
#    valkoris-diagnose in a folder VALKORIS, the texts with CR LF;
#  - the MSI installs per machine with `msiexec /i ... /qn`: the programs in
#    %ProgramFiles%\VALKORIS, the folder %ProgramData%\VALKORIS; the
#    installed valkoris-encrypt.exe writes the demo's configuration file
#    with the key file of that folder, and the installed valkoris.exe checks
#    the demo's SQLite database with it, and so does check_valkoris.exe,
#    also with a configuration file and a key file whose paths are longer
#    than 260 characters; valkoris-diagnose.exe loads the key of that folder;
#  - each installed program has the version resource and the manifest that
#    Windows reads (resource_probe.exe);
#  - one VALKORIS at a time: the same MSI again, another build of the same
#    version and one of the next revision (built here from the zip's files
#    with build_msi.cmake) each replace the installed one, which leaves one
#    entry in the list of installed programs and the new files; an older
#    MSI is refused and changes nothing; removing it (`msiexec /x`) takes
#    the programs and keeps the key file.
# It changes the Wine prefix in WINEPREFIX (scripts/test makes a temporary
# one); without one it is skipped.
# Usage: run_package_tests.sh MSI ZIP ATTACH_RODERADI_EXTENSION RESOURCE_PROBE
#          BUILD_MSI_SCRIPT UPSTREAM_VERSION REVISION
set -u
HERE=$(cd "$(dirname "$0")" && pwd)
. "$HERE/../lib/testlib.sh"
MSI=$(realpath "$1")
ZIP=$(realpath "$2")
EXTENSION=$(realpath "$3")
PROBE=$(realpath "$4")
BUILD_MSI=$(realpath "$5")
UPSTREAM=$6
REVISION=$7
if [ -z "${WINEPREFIX:-}" ]; then
  echo "skipped: no WINEPREFIX, and the test installs into it"
  exit 77
fi
tl_need unzip sqlite3 msiinfo || exit 1
tl_odbc_driver "$TL_SQLITE_DRIVER" > /dev/null || exit 1
export WINEDEBUG=-all
# Each wine below runs through run_wine.sh, which makes a start that Wine
# gave up again.
wine() { bash "$HERE/run_wine.sh" "$@"; }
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
tl_demo_database meridolan.db || exit 1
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

# ---- The configuration file and the key file in a folder whose path is
# longer than 260 characters.
long=$TL_DIR/$(printf 'l%.0s' {1..100})/$(printf 'o%.0s' {1..100})/$(printf 'n%.0s' {1..100})
mkdir -p "$long" && cp MERIDOLAN.INI "$long/" && (umask 077 && cp "$KEYDIR/valuekey" "$long/")
# Wine's drive Z: is the root folder (winepath cuts a path at 260).
long_ini=Z:$(printf '%s' "$long/MERIDOLAN.INI" | tr / '\\')
long_key=Z:$(printf '%s' "$long/valuekey" | tr / '\\')
if [ "${#long_ini}" -gt 300 ]; then tl_pass; else tl_fail "the long path has over 300 characters" "$long_ini"; fi
tl_run wine "$PROGRAMS/valkoris.exe" "$long_ini"
tl_expect_match "valkoris.exe reads a configuration file with a long path" 100 "^Check DB - Connect OK"
tl_run wine "$PROGRAMS/check_valkoris.exe" -k "$long_key" -f "$long_ini"
tl_expect_match "check_valkoris.exe reads a key file and a configuration file with long paths" 0 \
  "^VALKORIS OK - data source MERIDOLAN_DEMO: 4 clients in "

# ---- The version resource and the manifest of each program, as Windows
# reads them.
for program in valkoris valkoris-encrypt check_valkoris valkoris-diagnose; do
  wine "$PROBE" "$(winepath -w "$PROGRAMS/$program.exe" 2> /dev/null)" | tr -d '\r' > probe.out 2>&1
  status=$?
  missing=
  for line in "fixed $UPSTREAM.$REVISION $UPSTREAM.$REVISION" "FileVersion=$UPSTREAM.$REVISION" \
    "ProductVersion=$UPSTREAM-$REVISION" ProductName=VALKORIS "OriginalFilename=$program.exe" \
    'CompanyName=VALKORIS developers'; do
    grep -qxF "$line" probe.out || missing="$missing [$line]"
  done
  grep -q '^FileDescription=..........' probe.out || missing="$missing [a FileDescription]"
  for text in 'level="asInvoker"' '<longPathAware xmlns="http://schemas.microsoft.com/SMI/2016/WindowsSettings">true</longPathAware>' \
    '{35138b9a-5d96-4fbd-8e2d-a2440225f93a}' '{4a2f28e3-53b9-4441-ba9c-d69d4a4a6e38}' \
    '{1f676c76-80e1-4239-95bb-83d0f6d0da78}' '{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}'; do
    sed -n '/^manifest:$/,$p' probe.out | grep -qF "$text" || missing="$missing [manifest: $text]"
  done
  if [ "$status" = 0 ] && [ -z "$missing" ]; then
    tl_pass
  else
    tl_fail "$program.exe has its version resource and manifest" "status $status, missing:$missing" "$(cat probe.out)"
  fi
done

# ---- One VALKORIS at a time.
# The installed VALKORIS entries, one line "VERSION|COMMENTS" each.
installed() {
  wine reg query 'HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall' /s 2> /dev/null | tr -d '\r' |
    awk '/^HKEY/ { if (name == "VALKORIS") print version "|" comments; name = version = comments = "" }
         $1 == "DisplayName" { name = substr($0, index($0, "REG_SZ") + 10) }
         $1 == "DisplayVersion" { version = substr($0, index($0, "REG_SZ") + 10) }
         $1 == "Comments" { comments = substr($0, index($0, "REG_SZ") + 10) }
         END { if (name == "VALKORIS") print version "|" comments }'
}
property() { msiinfo export "$1" Property | tr -d '\r' | sed -n "s/^$2\t//p"; }
# Builds valkoris-REVISION-NAME.msi of the zip's files, with NAME as the last
# line of its README.txt.
build_msi() {
  rm -rf "build-$2" && mkdir "build-$2" && cp -r zip/VALKORIS "build-$2/" &&
    printf '%s\r\n' "$2" >> "build-$2/VALKORIS/README.txt" &&
    cmake -DUPSTREAM="$UPSTREAM" -DREVISION="$1" -DFOLDER="$TL_DIR/build-$2" \
      -DOUT="$TL_DIR/valkoris-$1-$2.msi" -P "$BUILD_MSI" > "build-$2.log" 2>&1 ||
    { tl_fail "build_msi.cmake builds the MSI of revision $1 ($2)" "$(cat "build-$2.log")"; return 1; }
}
# install NAME MSI STATUS VERSION|COMMENTS MARK: msiexec /i MSI ends with
# STATUS and leaves the one entry and README.txt's last line MARK.
# msiexec's log is install.log.
install() {
  rm -f install.log
  wine msiexec /i "$(winepath -w "$2" 2> /dev/null)" /qn /l*v "$(winepath -w install.log 2> /dev/null)"
  local status=$? entries last
  entries=$(installed)
  last=$(tail -n 1 "$PROGRAMS/README.txt" 2> /dev/null | tr -d '\r')
  if [ "$status" = "$3" ] && [ "$entries" = "$4" ] && [ "$last" = "$5" ] &&
    [ -f "$PROGRAMS/check_valkoris.exe" ] && [ -f "$KEYDIR/valuekey" ]; then
    tl_pass
  else
    tl_fail "$1" "status $status (expected $3)" "entries: $entries (expected $4)" \
      "README.txt's last line: $last (expected $5)" "$(ls -R "$PROGRAMS" "$KEYDIR" 2>&1)"
  fi
}
version=$(property "$MSI" ProductVersion)
entry="$version|VALKORIS $UPSTREAM-$REVISION"
readme_last=$(tail -n 1 zip/VALKORIS/README.txt | tr -d '\r')
install "the same MSI again: one VALKORIS" "$MSI" 0 "$entry" "$readme_last"
if build_msi "$REVISION" rebuilt; then
  if [ "$(property valkoris-$REVISION-rebuilt.msi ProductVersion)" = "$version" ] &&
    [ "$(property valkoris-$REVISION-rebuilt.msi ProductCode)" != "$(property "$MSI" ProductCode)" ]; then
    tl_pass
  else
    tl_fail "another build of the same version is another product of the same version"
  fi
  install "another build of the same version replaces the installed one" \
    "valkoris-$REVISION-rebuilt.msi" 0 "$entry" rebuilt
fi
next=$((REVISION + 1))
if build_msi "$next" next; then
  next_version=$(property "valkoris-$next-next.msi" ProductVersion)
  install "the next revision replaces the installed one" "valkoris-$next-next.msi" 0 \
    "$next_version|VALKORIS $UPSTREAM-$next" next
  # ERROR_INSTALL_FAILURE (1603), of which a Linux parent sees the low byte.
  install "an older MSI is refused and changes nothing" "$MSI" $((1603 % 256)) \
    "$next_version|VALKORIS $UPSTREAM-$next" next
  # Refused by the rule of newer products, which has its message (Wine's
  # msiexec shows none without a window).
  if grep -aq "^Property(S): WIX_DOWNGRADE_DETECTED = $(property "valkoris-$next-next.msi" ProductCode)" install.log &&
    msiinfo export "$MSI" LaunchCondition | tr -d '\r' |
    grep -qx $'NOT WIX_DOWNGRADE_DETECTED\tA newer version of VALKORIS is already installed: .*'; then
    tl_pass
  else
    tl_fail "the older MSI is refused as older, with a message" "$(cat install.log)"
  fi
  wine msiexec /x "$(winepath -w "valkoris-$next-next.msi" 2> /dev/null)" /qn
  status=$?
  if [ "$status" = 0 ] && [ ! -e "$PROGRAMS/valkoris.exe" ] && [ -f "$KEYDIR/valuekey" ] &&
    [ -z "$(installed)" ]; then
    tl_pass
  else
    tl_fail "msiexec /x removes the programs and keeps the key file" "status $status" \
      "$(installed)" "$(ls -R "$PROGRAMS" "$KEYDIR" 2>&1)"
  fi
fi
rm -rf "$KEYDIR"

tl_finish
