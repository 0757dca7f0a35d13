# Shared part of the hardening tests. Source it after tests/lib/testlib.sh:
#   hd_init TOOL ENCRYPT DRIVER  work folder (cd'd into), key file TESTKEY
#                           (0600), the test ODBC driver registered and the
#                           data sources TESTDSN and $HD_DSN23 (23 characters)
#                           declared in the folder's own ODBC configuration;
#                           the driver's plan and log (HD_PLAN, HD_LOG; empty
#                           plan: every call succeeds, the count is 0).
#                           HD_TOOL, HD_ENCRYPT, HD_DRIVER, HD_HELPER (the
#                           Python helper next to this file)
#   hd_run [--in FILE] -- CMD...
#                           one run, at most HD_LIMIT seconds, standard input
#                           from FILE (default /dev/null); output in $TL_OUT,
#                           standard error in $HD_ERR, status in $TL_STATUS
#   hd_expect_err NAME TEXT standard error of the last run is TEXT (printf
#                           format; "" for nothing)
#   hd_connected            prints the last SQLConnect line of the driver's
#                           log: the values exactly as they reached it
HD_LIMIT=${HD_LIMIT:-10}
HD_DSN23=ABCDEFGHIJKLMNOPQRSTUVW

hd_init() {
  HD_TOOL=$(realpath "$1")
  HD_ENCRYPT=$(realpath "$2")
  HD_DRIVER=$(realpath "$3")
  HD_HELPER=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)/process_helper.py
  local f
  for f in "$HD_TOOL" "$HD_ENCRYPT" "$HD_DRIVER" "$HD_HELPER"; do
    [ -f "$f" ] || { echo "missing: $f"; exit 1; }
  done
  tl_workdir valkoris-hardening
  tl_key TESTKEY || exit 1
  tl_odbc_init || exit 1
  tl_odbc_register ValkorisTestDriver "$HD_DRIVER" || exit 1
  local dsn
  for dsn in TESTDSN "$HD_DSN23"; do
    tl_ini_section "$ODBCINI" "$dsn" "Driver=ValkorisTestDriver"
  done
  HD_PLAN=$TL_DIR/plan HD_LOG=$TL_DIR/driver.log HD_ERR=$TL_DIR/.err
  : > "$HD_PLAN"
  export VALKORIS_TESTDRV_PLAN=$HD_PLAN VALKORIS_TESTDRV_LOG=$HD_LOG
}

hd_run() {
  local in=/dev/null
  while [ $# -gt 0 ]; do
    case $1 in
      --in) in=$2; shift 2 ;;
      --) shift; break ;;
      *) echo "hd_run: unknown option $1"; exit 1 ;;
    esac
  done
  TL_OUT=$TL_DIR/.out
  timeout "$HD_LIMIT" "$@" > "$TL_OUT" 2> "$HD_ERR" < "$in"
  TL_STATUS=$?
}

hd_expect_err() {
  local name=$1 want
  want=$(printf "$2"; printf x)
  if [ "$(cat "$HD_ERR"; printf x)" != "$want" ]; then
    tl_fail "$name: standard error" "$(cat -A "$HD_ERR" | head -20)"
  else
    tl_pass
  fi
}

hd_connected() {
  grep -E '^SQLConnect ' "$HD_LOG" 2> /dev/null | tail -n 1
}
