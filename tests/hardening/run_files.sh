#!/usr/bin/env bash
# What the programs accept as their files, and where their output goes:
#  - the configuration file and the key file must be regular files (a
#    symbolic link to one is fine); a FIFO, with or without a writer, a
#    pipe, a folder, a device and a socket are refused at once, never read
#    and never waited for;
#  - the key file's mode: 0600 and 0640 serve, a key file that others may
#    read or write, or its group write, is refused by both programs;
#  - standard output a pipe whose reader is gone: the check's own status
#    and the lost output told on standard error.
# Usage: run_files.sh VALKORIS VALKORIS_ENCRYPT TEST_ODBC_DRIVER
set -u
HERE=$(cd "$(dirname "$0")" && pwd)
. "$HERE/../lib/testlib.sh"
. "$HERE/hardening_lib.sh"
hd_init "$1" "$2" "$3"

tl_config "$HD_ENCRYPT" MERIDOLAN.INI TESTDSN alice secret
cp -p valuekey key.regular
STARS=$(printf '*%.0s' {1..60})
connected="Check DB - Connect OK (Mandant: 0)\n$STARS\n"
missing='ERROR: MERIDOLAN.INI existiert nicht'
unreadable='ERROR: Schluesseldatei nicht lesbar: valuekey\n'

# A socket file stays behind when its process ends.
make_socket() {
  python3 -c 'import socket, sys; socket.socket(socket.AF_UNIX).bind(sys.argv[1])' "$1"
}
# The shell holds a FIFO open for reading and writing on descriptor 7, so
# that it has a writer that never writes: a blocking open would succeed and
# the first read would wait for ever.
hold_fifo() {
  mkfifo -m 600 "$1" && exec 7<> "$1"
}
release() {
  exec 7>&-
  rm -rf "$@"
}

# ---- The configuration file. Standard input is a pipe that carries the
# configuration (read by the /dev/stdin case).
while IFS='|' read -r name make path status; do
  eval "$make" || { tl_fail "configuration file: $name: setting up" "$make"; continue; }
  hd_run -- bash -c 'cat MERIDOLAN.INI | "$1" "$2"' - "$HD_TOOL" "$path"
  if [ "$status" = 100 ]; then
    tl_expect_text "configuration file: $name" 100 "$connected"
  else
    tl_expect_text "configuration file: $name" 97 "$missing"
  fi
  hd_expect_err "configuration file: $name" ""
  release conf.*
done << 'CASES'
regular file|:|MERIDOLAN.INI|100
symbolic link to a regular file|ln -s MERIDOLAN.INI conf.link|conf.link|100
FIFO without a writer|mkfifo -m 600 conf.fifo|conf.fifo|97
FIFO with a writer that never writes|hold_fifo conf.fifo|conf.fifo|97
symbolic link to a FIFO|mkfifo -m 600 conf.fifo && ln -s conf.fifo conf.link|conf.link|97
pipe (/dev/stdin)|:|/dev/stdin|97
folder|mkdir conf.dir|conf.dir|97
device (/dev/null)|:|/dev/null|97
socket|make_socket conf.sock|conf.sock|97
CASES
# A process substitution is a pipe too, named /dev/fd/N.
hd_run -- bash -c '"$1" <(cat MERIDOLAN.INI)' - "$HD_TOOL"
tl_expect_text "configuration file: process substitution" 97 "$missing"

# ---- The key file, always ./valuekey for the tool under test. Standard
# input is a pipe that carries the key (read by the /dev/stdin case). The
# companion refuses the same files with its own message; its standard input
# is a pipe with the value.
while IFS='|' read -r name make status; do
  rm -rf valuekey
  eval "$make" || { tl_fail "key file: $name: setting up" "$make"; continue; }
  hd_run -- bash -c 'printf "TESTKEY\n" | "$1" MERIDOLAN.INI' - "$HD_TOOL"
  if [ "$status" = 100 ]; then
    tl_expect_text "key file: $name" 100 "$connected"
  else
    tl_expect_text "key file: $name" 97 "$unreadable"
  fi
  hd_expect_err "key file: $name" ""
  hd_run -- bash -c 'printf "value\n" | "$1" -k valuekey' - "$HD_ENCRYPT"
  if [ "$status" = 100 ]; then
    tl_expect_match "companion, key file: $name" 0 '^[0-9A-F]{16}'$'\n''$'
  else
    tl_expect_text "companion, key file: $name" 1 ""
    hd_expect_err "companion, key file: $name" \
      "valkoris-encrypt: cannot read the key file (missing, no permission or not a regular file): valuekey\n"
  fi
  release valuekey key.fifo
done << 'CASES'
regular file|cp -p key.regular valuekey|100
symbolic link to a regular file|ln -s key.regular valuekey|100
FIFO without a writer|mkfifo -m 600 valuekey|97
FIFO with a writer that never writes|hold_fifo valuekey|97
symbolic link to a FIFO|mkfifo -m 600 key.fifo && ln -s key.fifo valuekey|97
pipe (/dev/stdin)|ln -s /dev/stdin valuekey|97
folder|mkdir -m 700 valuekey|97
device (/dev/null)|ln -s /dev/null valuekey|97
socket|make_socket valuekey|97
CASES

# ---- Key-file modes: the tool's line and the companion's message.
while IFS='|' read -r mode words message; do
  rm -f valuekey
  cp -p key.regular valuekey && chmod "$mode" valuekey
  hd_run -- "$HD_TOOL" MERIDOLAN.INI
  printf 'value\n' > input
  if [ -z "$words" ]; then
    tl_expect_text "key file mode $mode" 100 "$connected"
    hd_run --in input -- "$HD_ENCRYPT" -k valuekey
    tl_expect_match "companion, key file mode $mode" 0 '^[0-9A-F]{16}'$'\n''$'
  else
    tl_expect_text "key file mode $mode" 97 "ERROR: Schluesseldatei $words: valuekey\n"
    hd_run --in input -- "$HD_ENCRYPT" -k valuekey
    tl_expect_text "companion, key file mode $mode" 1 ""
    hd_expect_err "companion, key file mode $mode" "valkoris-encrypt: $message: valuekey\n"
  fi
done << 'CASES'
0600||
0400||
0640||
0644|fuer andere lesbar|the key file may be read by others
0604|fuer andere lesbar|the key file may be read by others
0666|fuer andere schreibbar|the key file may be written by others
0602|fuer andere schreibbar|the key file may be written by others
0620|fuer die Gruppe schreibbar|the key file may be written by its group
CASES
rm -f valuekey
cp -p key.regular valuekey

# ---- Standard output a pipe whose reader has gone: the check's status, as
# with working output, and the lost output told. SIGPIPE would kill the run
# and lose its status; the tool ignores it.
mkdir nokey
printf 'x;S;\n' > bad.ini
while IFS='|' read -r name folder status args; do
  # shellcheck disable=SC2086
  (cd "$folder" && python3 "$HD_HELPER" closed-pipe "$HD_TOOL" $args 2> "$HD_ERR")
  TL_STATUS=$?
  if [ "$TL_STATUS" != "$status" ]; then
    tl_fail "closed pipe on standard output: $name" "status $TL_STATUS, expected $status"
  else
    tl_pass
  fi
  hd_expect_err "closed pipe on standard output: $name" 'ERROR: Ausgabe nicht geschrieben\n'
done << CASES
usage|.|99|
configuration file missing|.|97|/nonexistent/MERIDOLAN.INI /D
key file missing|nokey|97|$TL_DIR/MERIDOLAN.INI
nothing found, unknown data source|.|99|bad.ini
counted|.|100|MERIDOLAN.INI /D
CASES

tl_finish
