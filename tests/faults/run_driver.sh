#!/usr/bin/env bash
# The driver manager cannot load the data source's driver: the library that
# odbcinst.ini names is missing, not a library, unreadable, or a library
# that is no ODBC driver; odbc.ini names a driver that odbcinst.ini does not
# know. Each ends as a failed connection (99) with the driver manager's
# message.
# Usage: run_driver.sh VALKORIS VALKORIS_ENCRYPT FAULT_SHIM
set -u
HERE=$(cd "$(dirname "$0")" && pwd)
. "$HERE/../lib/testlib.sh"
. "$HERE/faults_lib.sh"
fl_init "$1" "$2" "$3"

tl_config "$FL_ENCRYPT" MERIDOLAN.INI VK vkuser vkpass
[ "$(id -u)" = 0 ] && chown "$FL_RUNNER" valuekey
printf 'not a library\n' > notalib.so
cp notalib.so unreadable.so
chmod 000 unreadable.so
# A real shared library of the system that exports no ODBC function.
NODRIVER=$(ldconfig -p | awk '$1 == "libm.so.6" { print $NF; exit }')
[ -n "$NODRIVER" ] || { echo "libm.so.6 not found"; exit 1; }

dm='\[unixODBC\]\[Driver Manager\]'
while IFS='|' read -r name odbcini_driver library state message; do
  printf '[VK]\nDriver=%s\n' "$odbcini_driver" > odbc/odbc.ini
  printf '[Listed]\nDriver=%s\n' "$library" > odbc/odbcinst.ini
  fl_run --as "$FL_RUNNER" -- MERIDOLAN.INI
  tl_expect_match "$name" 99 \
    "^Connect Error: SQLCode: 0 sqlState: $state Msg: $dm$message"$'\n''Connect Error: -1$'
  fl_expect_err "$name" ""
done << CASES
library missing|Listed|/nonexistent/libvkdriver.so|01000|Can't open lib '/nonexistent/libvkdriver.so' : file not found
not a shared library|Listed|$TL_DIR/notalib.so|01000|Can't open lib '$TL_DIR/notalib.so' : file not found
library not readable|Listed|$TL_DIR/unreadable.so|01000|Can't open lib '$TL_DIR/unreadable.so' : file not found
a library but no driver|Listed|$NODRIVER|IM004|Driver's SQLAllocHandle on SQL_HANDLE_HENV failed
library path in odbc.ini missing|/nonexistent/direct.so|unused|01000|Can't open lib '/nonexistent/direct.so' : file not found
driver not in odbcinst.ini|Unlisted|unused|IM002|Data source name not found and no default driver specified
CASES

tl_finish
