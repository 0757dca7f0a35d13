#!/usr/bin/env bash
# Standard output closed, or a full disk behind it (/dev/full), on each path
# that ends before the database: usage, configuration file missing, key
# file unusable, connection refused. The exit status is the one of the run
# with working output, the run ends by itself, and no file the tool or the
# driver manager opens is written to in place of standard output.
# Usage: run_output.sh VALKORIS VALKORIS_ENCRYPT FAULT_SHIM
set -u
HERE=$(cd "$(dirname "$0")" && pwd)
. "$HERE/../lib/testlib.sh"
. "$HERE/faults_lib.sh"
fl_init "$1" "$2" "$3"

tl_config "$FL_ENCRYPT" MERIDOLAN.INI VK vkuser vkpass
printf '[No Driver]\nDriver=/nonexistent/libvkdriver.so\n' > odbc/odbcinst.ini
printf '[VK]\nDriver=No Driver\n' > odbc/odbc.ini
mkdir nokey
fingerprint() { sha256sum MERIDOLAN.INI valuekey odbc/odbc.ini odbc/odbcinst.ini; }

# Runs the tool in folder FOLDER (where it looks for its key file).
run_in() {
  local folder=$1
  shift
  cd "$folder" && fl_run "$@"
  cd "$TL_DIR" || exit 1
}

while IFS='|' read -r name status folder args; do
  # shellcheck disable=SC2086
  run_in "$folder" -- $args
  if [ "$TL_STATUS" != "$status" ]; then
    tl_fail "$name: with working output" "status $TL_STATUS, expected $status"
    continue
  fi
  for stdout in closed full; do
    before=$(fingerprint)
    # shellcheck disable=SC2086
    run_in "$folder" --stdout "$stdout" -- $args
    if [ "$TL_STATUS" != "$status" ]; then
      tl_fail "$name, standard output $stdout" "status $TL_STATUS, expected $status"
    else
      tl_pass
    fi
    fl_expect_err "$name, standard output $stdout" "$FL_OUTPUT_LOST_ERR"
    [ "$(fingerprint)" = "$before" ] || tl_fail "$name, standard output $stdout: no file changed"
  done
done << CASES
usage|99|.|
configuration file missing|97|.|/nonexistent/MERIDOLAN.INI /D
key file missing|97|nokey|$TL_DIR/MERIDOLAN.INI
connection refused|99|.|MERIDOLAN.INI /D
CASES

tl_finish
