#!/usr/bin/env bash
# A run killed while the password is with the driver leaves no core: the
# tool under test waits in a connect that never ends (the test ODBC
# driver's connect_delay=hang) under an unlimited core limit, and is killed
# there with SIGSEGV and with SIGABRT, whose default action dumps a core.
# The wait status tells whether the kernel dumped one, wherever
# core_pattern would put it. A sleeping process killed the same way shows
# first that this system dumps cores at all.
# A build with AddressSanitizer is skipped (status 77): its leak checker
# needs the process to stay dumpable, and its own signal handlers answer
# SIGSEGV.
# Usage: run_core.sh VALKORIS VALKORIS_ENCRYPT TEST_ODBC_DRIVER
set -u
HERE=$(cd "$(dirname "$0")" && pwd)
. "$HERE/../lib/testlib.sh"
. "$HERE/hardening_lib.sh"

if { nm "$1"; nm -D "$1"; } 2> /dev/null | grep -q __asan_init; then
  echo "SKIP: $1 is built with AddressSanitizer, which keeps the process dumpable"
  exit 77
fi
hd_init "$1" "$2" "$3"
TL_OUT=$TL_DIR/.out
ulimit -c unlimited 2> /dev/null || ulimit -c "$(ulimit -H -c)"

for sig in SIGSEGV SIGABRT; do
  python3 "$HD_HELPER" core "$sig" "$HD_LOG" control > "$TL_OUT" 2>&1
  if [ "$(cat "$TL_OUT")" != "$(printf 'end: signal %s\ncore dumped: yes' "$sig")" ]; then
    echo "SKIP: this system dumps no core for a process killed by $sig:"
    cat "$TL_OUT"
    echo "core limit $(ulimit -c), core_pattern $(cat /proc/sys/kernel/core_pattern 2> /dev/null)"
    exit 77
  fi
done
rm -f core core.*

tl_config "$HD_ENCRYPT" MERIDOLAN.INI TESTDSN alice secret-password
printf 'connect_delay=hang\n' > "$HD_PLAN"
for sig in SIGSEGV SIGABRT; do
  : > "$HD_LOG"
  python3 "$HD_HELPER" core "$sig" "$HD_LOG" "$HD_TOOL" MERIDOLAN.INI > "$TL_OUT" 2>&1
  TL_STATUS=$?
  tl_expect_text "killed by $sig during the connect" 0 "end: signal $sig\ncore dumped: no\n"
  grep -qxF 'SQLConnect #2 server=[TESTDSN] user=[alice] auth=[secret-password]' "$HD_LOG" ||
    tl_fail "killed by $sig: the password had reached the driver" "$(cat "$HD_LOG")"
done
leftovers=$(ls core core.* 2> /dev/null)
if [ -z "$leftovers" ]; then tl_pass; else tl_fail "no core file in the working folder" "$leftovers"; fi

tl_finish
