# Shared part of the fault runs. Source it after tests/lib/testlib.sh (and
# tests/lib/pg_server.sh for the server's runs), then:
#   fl_init TOOL ENCRYPT SHIM   work folder (cd'd into, readable by every
#                               account), key file, ODBC configuration in it;
#                               FL_RUNNER: the account whose permissions count
#                               (nobody when we are root); FL_ENCRYPT for
#                               tl_config
#   fl_pg_setup                 starts the PostgreSQL server (pg_init), creates
#                               RODERADI.KRS112MND with three rows that vkcheck
#                               may read, and writes the data source VK_PG and
#                               MERIDOLAN.INI for it
#   fl_run [OPTIONS] -- ARGS...
#                               one run of the tool, at most FL_LIMIT seconds
#                               ($TL_WRAP, when set, is put before it);
#                               output in $TL_OUT, standard error in
#                               $TL_DIR/.err, status in $TL_STATUS
#       --as USER               as USER (when we are root)
#       --stdout closed|full    standard output closed, or /dev/full
#       --fault AT COMMAND      through the shim: COMMAND runs at point AT
#                               (see fault_shim.c)
#   fl_expect_err NAME TEXT     standard error of the last run is TEXT
#                               (printf format), "" for nothing
# Runs under a wrapper (TL_WRAP, e.g. valgrind) are slower.
FL_LIMIT=${FL_LIMIT:-30}
[ -n "${TL_WRAP:-}" ] && FL_LIMIT=$((FL_LIMIT * 5))
# What the tool writes to standard error when its standard output is closed
# or cannot be written.
FL_OUTPUT_LOST_ERR='ERROR: Ausgabe nicht geschrieben\n'

fl_init() {
  FL_TOOL=$(realpath "$1")
  FL_ENCRYPT=$(realpath "$2")
  FL_SHIM=$(realpath "$3")
  local f
  for f in "$FL_TOOL" "$FL_ENCRYPT" "$FL_SHIM"; do
    [ -f "$f" ] || { echo "missing: $f"; exit 1; }
  done
  tl_workdir
  # Permissions do not hold for root: runs that test them are made as nobody.
  FL_RUNNER=$(id -un)
  [ "$(id -u)" = 0 ] && FL_RUNNER=nobody
  # Other accounts run the tool here, or own a server's folder.
  chmod 755 "$TL_DIR"
  # A copy that every account can run, whatever the build folder allows.
  cp "$FL_TOOL" "$TL_DIR/tool"
  chmod 755 "$TL_DIR/tool"
  FL_TOOL=$TL_DIR/tool
  tl_key TESTKEY || exit 1
  tl_odbc_init && chmod -R a+rX odbc || exit 1
  # A sanitizer runtime must come first among the preloaded libraries.
  FL_PRELOAD=$FL_SHIM
  local runtime
  runtime=$(ldd "$FL_TOOL" | awk '/libasan/ { print $3 }' | tr '\n' ' ')
  [ -n "$runtime" ] && FL_PRELOAD="$runtime$FL_SHIM"
}

fl_pg_setup() {
  pg_init &&
    pg_client_table SELECT "(1, 'Erster'), (2, 'Zweiter'), (3, 'Dritter')" &&
    pg_data_source VK_PG &&
    tl_config "$FL_ENCRYPT" MERIDOLAN.INI VK_PG vkcheck geheim-42
}

fl_run() {
  local as='' stdout=file env=(ODBCSYSINI="$ODBCSYSINI" ODBCINI="$ODBCINI")
  [ -n "${ASAN_OPTIONS:-}" ] && env+=(ASAN_OPTIONS="$ASAN_OPTIONS")
  [ -n "${UBSAN_OPTIONS:-}" ] && env+=(UBSAN_OPTIONS="$UBSAN_OPTIONS")
  while [ $# -gt 0 ]; do
    case $1 in
      --as) as=$2; shift 2 ;;
      --stdout) stdout=$2; shift 2 ;;
      --fault)
        env+=(LD_PRELOAD="$FL_PRELOAD" VALKORIS_FAULT_AT="$2" VALKORIS_FAULT_RUN="$3")
        shift 3
        ;;
      --) shift; break ;;
      *) echo "fl_run: unknown option $1"; exit 1 ;;
    esac
  done
  # shellcheck disable=SC2206
  local cmd=(timeout "$FL_LIMIT" env "${env[@]}" ${TL_WRAP:-} "$FL_TOOL" "$@")
  [ -n "$as" ] && [ "$(id -u)" = 0 ] && cmd=(runuser -u "$as" -- "${cmd[@]}")
  TL_OUT=$TL_DIR/.out
  : > "$TL_OUT"
  case $stdout in
    file) "${cmd[@]}" > "$TL_OUT" 2> "$TL_DIR/.err" < /dev/null ;;
    closed) "${cmd[@]}" >&- 2> "$TL_DIR/.err" < /dev/null ;;
    full) "${cmd[@]}" > /dev/full 2> "$TL_DIR/.err" < /dev/null ;;
  esac
  TL_STATUS=$?
}

fl_expect_err() {
  local name=$1 want
  want=$(printf "$2"; printf x)
  want=${want%x}
  if [ "$(cat "$TL_DIR/.err"; printf x)" != "${want}x" ]; then
    tl_fail "$name: standard error" "$(cat -A "$TL_DIR/.err" | head -20)"
  else
    tl_pass
  fi
}
