# Shared helpers for the shell tests, benchmarks and demonstrations. Source
# it first; the servers (pg_server.sh, mariadb_server.sh) build on it. A
# function that cannot do its job returns non-zero with a message on standard
# error and leaves the exit status to its caller (`... || exit 1`); only
# tl_workdir ends the script, when it cannot make its folder.
#
# Work folder and cleanup
#   tl_workdir [PREFIX]      makes a temporary folder ($TL_DIR, named PREFIX.XXXXXX,
#                            default valkoris-test) and cd's into it; on exit the
#                            cleanup stack runs, then the folder is removed
#   tl_at_exit COMMAND...    pushes COMMAND (one shell command line, run by eval) on
#                            the cleanup stack: run on exit, the latest first, before
#                            the folder goes (stops servers)
#   tl_as USER CMD...        CMD as USER when we are root, else as ourselves
#   tl_wait_for SECONDS CMD...  retries CMD (output discarded) every 0.2 s until it
#                            succeeds, for at most SECONDS; non-zero when it never did
#   tl_need FILE|COMMAND...  succeeds when each exists as a file or a command; names
#                            the first one missing otherwise
#
# Key and configuration files
#   tl_key TEXT [FILE]       writes TEXT as the key file FILE (default ./valuekey), mode
#                            0600, and makes it the key that tl_record and tl_config use
#                            ($TL_KEYFILE)
#   tl_record ENCRYPT SECTION CLIENT KEY VALUE [FILE]
#                            appends an encrypted two-line record, written by the
#                            companion ENCRYPT (default FILE: MERIDOLAN.INI). A writer
#                            that fails, or gives anything but two lines, leaves FILE
#                            as it was and is a failed check (tl_fail) with its status
#                            and message: a case never runs silently on a file that
#                            lacks a record (the tool would take an empty value)
#   tl_raw_record ENCRYPT SECTION CLIENT KEY VALUE [FILE]
#                            the same record from the tests' record writer (same record
#                            format), for connection values that the companion refuses
#   tl_config ENCRYPT FILE DSN LOGIN PASS
#                            writes FILE anew with the three records the tool looks up
#                            (section MERIDOLAN, client 12: DATABASE, LOGIN, PASS)
#
# ODBC configuration: the test's own, never the system's
#   tl_odbc_driver NAME      prints the library file of the installed ODBC driver NAME,
#                            as the system's driver list names it (odbcinst -q -d -n
#                            NAME, its Driver= line); a bare file name is looked up
#                            where the driver manager loads it from
#   tl_odbc_init [DIR]       makes DIR (default ./odbc) with empty odbcinst.ini and
#                            odbc.ini and selects them (exports ODBCSYSINI, ODBCINI)
#   tl_odbc_register NAME [LIBRARY]
#                            lists the driver NAME in the selected odbcinst.ini, with
#                            LIBRARY (default: tl_odbc_driver NAME); nothing when it is
#                            listed already
#   tl_data_source DSN DRIVER [KEY=VALUE...]
#                            appends the data source DSN to the selected odbc.ini, for
#                            DRIVER (registered first if need be) with the settings
#                            given. The drivers the suites use are named by
#                            TL_SQLITE_DRIVER, TL_PG_DRIVER and TL_MARIADB_DRIVER.
#   tl_sqlite_data_source DSN DATABASE EXTENSION [KEY=VALUE...]
#                            the same for the SQLite database file DATABASE through the
#                            SQLite3 ODBC driver, which loads EXTENSION (the build's
#                            attach_roderadi.so) at connect time: it attaches the file
#                            as RODERADI, the schema the count names
#   tl_demo_database FILE    makes the SQLite database FILE with the demo's client
#                            table: four clients (10, 20, 30, 40)
#   The servers' own data sources: pg_data_source (pg_server.sh), my_data_source
#   (mariadb_server.sh).
#
# Runs and their checks
#   tl_run BINARY ARGS...    runs the tool; leaves its output in $TL_OUT and status in $TL_STATUS
#                            ($TL_WRAP, when set, is put before it: e.g. a valgrind call)
#   tl_expect NAME STATUS FILE   compares the last run with FILE byte for byte and the status
#   tl_expect_text NAME STATUS TEXT  the same with printf-style TEXT
#   tl_expect_match NAME STATUS REGEX  the whole output against an extended regex
#   tl_cut_password NAME PASSWORD PLAN CMD...
#                            runs CMD once for each place 495 to 510 characters into a
#                            refused connect's message of the test ODBC driver (its plan
#                            PLAN, written anew) where PASSWORD starts; no output may show
#                            4 characters of PASSWORD in a row
#   tl_pass, tl_fail NAME [DETAIL...]  counts a check that passed, or reports one that failed
#   tl_ok NAME               counts a check that passed and prints "PASS: NAME", for
#                            suites that list every check (the package's)
#   tl_check NAME CMD...     tl_ok NAME when CMD succeeds, tl_fail NAME otherwise
#   tl_marked MARK           prints the processes whose environment has
#                            VALKORIS_TEST_MARK=MARK: those started with it and all they
#                            started (a zombie has no environment and is not listed)
#   tl_leaves_nothing NAME SIGNAL LOG CMD...
#                            starts CMD marked, with a pipe's writing end as its
#                            descriptor 3; once the test driver's LOG names a marked
#                            helper ("fork connect ... pid=P"), checks that none of the
#                            marked processes but CMD's own holds that pipe, sends SIGNAL to CMD and
#                            checks that within a second no marked process is left and
#                            the pipe's reader has seen its end
#   tl_lap NAME              prints "time: NAME N ms", the time since the last tl_lap
#                            (or since testlib was sourced)
#   tl_finish                prints the tally; non-zero when a case failed (the
#                            script's last command)
TL_PASSED=0
TL_FAILED=0
TL_LAP=$(date +%s%N)

TL_CLEANUP=()
TL_KEYFILE=valuekey
# The names under which Debian's driver packages list their drivers.
TL_SQLITE_DRIVER=${TL_SQLITE_DRIVER:-SQLite3}
TL_PG_DRIVER=${TL_PG_DRIVER:-PostgreSQL Unicode}
TL_MARIADB_DRIVER=${TL_MARIADB_DRIVER:-MariaDB Unicode}

tl_cleanup() {
  local i
  for ((i = ${#TL_CLEANUP[@]} - 1; i >= 0; i--)); do
    eval "${TL_CLEANUP[i]}" || true
  done
  cd / && rm -rf "$TL_DIR"
}

tl_at_exit() {
  TL_CLEANUP+=("$*")
}

tl_workdir() {
  TL_DIR=$(mktemp -d "${TMPDIR:-/tmp}/${1:-valkoris-test}.XXXXXX") ||
    { echo "tl_workdir: no temporary folder" >&2; exit 1; }
  trap tl_cleanup EXIT
  trap 'exit 130' INT TERM
  cd "$TL_DIR" || exit 1
}

tl_as() {
  local user=$1
  shift
  if [ "$(id -u)" = 0 ]; then
    runuser -u "$user" -- "$@"
  else
    "$@"
  fi
}

tl_wait_for() {
  local seconds=$1 tries
  shift
  for ((tries = seconds * 5; tries > 0; tries--)); do
    "$@" > /dev/null 2>&1 && return 0
    sleep 0.2
  done
  return 1
}

tl_need() {
  local f
  for f in "$@"; do
    [ -e "$f" ] || command -v "$f" > /dev/null ||
      { echo "missing prerequisite: $f" >&2; return 1; }
  done
}

# The file is made unreadable to others before the key goes in.
tl_key() {
  local file=${2:-valuekey}
  (umask 077 && : > "$file") && chmod 600 "$file" && printf '%s\n' "$1" > "$file" ||
    { echo "tl_key: cannot write $file" >&2; return 1; }
  TL_KEYFILE=$file
}

tl_record() {
  local encrypt=$1 section=$2 client=$3 key=$4 value=$5 file=${6:-MERIDOLAN.INI}
  printf '%s' "$value" | "$encrypt" -k "$TL_KEYFILE" -r "$section" "$client" "$key" \
    > "$file.record" 2> "$file.record-error"
  tl_take_record "$?" "$key" "$file"
}

# tl_take_record STATUS KEY FILE: appends FILE.record, a record writer's
# output, to FILE when the writer ended with status 0 and wrote two lines;
# otherwise a failed check that names the key, the status, the writer's
# message and its output. Both files of the writer's output are removed.
tl_take_record() {
  local status=$1 key=$2 file=$3 lines
  lines=$(wc -l < "$file.record")
  if [ "$status" = 0 ] && [ "$lines" = 2 ]; then
    cat "$file.record" >> "$file"
  else
    tl_fail "the record of $key was not written into $file" \
      "writer's status $status, $lines lines of output, message: $(cat "$file.record-error")" \
      "output: $(od -c "$file.record" | head -8)"
  fi
  cat "$file.record-error" >&2
  rm -f "$file.record" "$file.record-error"
  [ "$status" = 0 ] && [ "$lines" = 2 ]
}

tl_config() {
  local encrypt=$1 file=$2
  : > "$file" &&
    tl_record "$encrypt" MERIDOLAN 12 DATABASE "$3" "$file" &&
    tl_record "$encrypt" MERIDOLAN 12 LOGIN "$4" "$file" &&
    tl_record "$encrypt" MERIDOLAN 12 PASS "$5" "$file"
}

# The driver list is the system's (odbcinst -j names it), whatever ODBCSYSINI
# the test has selected by now. A bare file name in it is loaded by the
# driver manager from its driver folder, the odbc folder in its own library
# folder (libdir in its odbc.pc), else through the loader's search path.
tl_odbc_driver() {
  local name=$1 entry library file dir
  entry=$(env -u ODBCSYSINI -u ODBCINSTINI odbcinst -q -d -n "$name" 2> /dev/null) ||
    { echo "missing prerequisite: ODBC driver \"$name\" (not in the list odbcinst -j names)" >&2; return 1; }
  library=$(printf '%s\n' "$entry" | sed -n '/^[[:space:]]*Driver[[:space:]]*=/{s/^[^=]*=[[:space:]]*//p;q}')
  library=${library%"${library##*[![:space:]]}"}
  [ -n "$library" ] || { echo "ODBC driver \"$name\" names no Driver= library" >&2; return 1; }
  if [[ $library != /* ]]; then
    file=$library
    dir=$(pkg-config --variable=libdir odbc 2> /dev/null)
    if [ -n "$dir" ] && [ -e "$dir/odbc/$file" ]; then
      library=$dir/odbc/$file
    else
      library=$(ldconfig -p | awk -v f="$file" '$1 == f && !found { print $NF; found = 1 }')
      [ -n "$library" ] ||
        { echo "missing prerequisite: $file, the library of ODBC driver \"$name\"" >&2; return 1; }
    fi
  fi
  [ -r "$library" ] ||
    { echo "missing prerequisite: $library, the library of ODBC driver \"$name\"" >&2; return 1; }
  printf '%s\n' "$library"
}

tl_odbc_init() {
  local dir=${1:-odbc}
  mkdir -p "$dir" && : > "$dir/odbcinst.ini" && : > "$dir/odbc.ini" || return 1
  dir=$(cd "$dir" && pwd) || return 1
  export ODBCSYSINI=$dir ODBCINI=$dir/odbc.ini
}

# tl_ini_section FILE NAME KEY=VALUE...: appends the section, a blank line
# before it unless it is the file's first.
tl_ini_section() {
  local file=$1 name=$2
  shift 2
  {
    if [ -s "$file" ]; then echo; fi
    printf '[%s]\n' "$name"
    if [ $# -gt 0 ]; then printf '%s\n' "$@"; fi
  } >> "$file"
}

tl_odbc_register() {
  local name=$1 library=${2:-}
  [ -n "${ODBCSYSINI:-}" ] || { echo "tl_odbc_register: no ODBC configuration selected (tl_odbc_init)" >&2; return 1; }
  grep -Fqx "[$name]" "$ODBCSYSINI/odbcinst.ini" 2> /dev/null && return 0
  [ -n "$library" ] || library=$(tl_odbc_driver "$name") || return 1
  tl_ini_section "$ODBCSYSINI/odbcinst.ini" "$name" "Driver=$library"
}

tl_data_source() {
  local dsn=$1 driver=$2
  shift 2
  tl_odbc_register "$driver" || return 1
  tl_ini_section "$ODBCINI" "$dsn" "Driver=$driver" "$@"
}

tl_demo_database() {
  sqlite3 "$1" << 'SQL'
CREATE TABLE KRS112MND (MANDANT INTEGER PRIMARY KEY, NAME TEXT);
INSERT INTO KRS112MND VALUES (10, 'Zentrale'), (20, 'Nord'), (30, 'Sued'), (40, 'West');
SQL
}

tl_sqlite_data_source() {
  local dsn=$1 database=$2 extension=$3
  shift 3
  tl_data_source "$dsn" "$TL_SQLITE_DRIVER" "Database=$database" "LoadExt=$extension" "$@"
}

# Records the companion refuses (connection values over 23 characters) come
# from the tests' record writer, built next to the companion, which uses the
# same record format.
tl_raw_record() {
  local encrypt=$1 section=$2 client=$3 key=$4 value=$5 file=${6:-MERIDOLAN.INI}
  printf '%s' "$value" | "$(dirname "$encrypt")/valkoris-test-record" "${TL_KEYFILE:-valuekey}" \
    "$section" "$client" "$key" > "$file.record" 2> "$file.record-error"
  tl_take_record "$?" "$key" "$file"
}

# TL_WRAP, when set, is put before the command (for example a valgrind call).
tl_run() {
  TL_OUT=$TL_DIR/.out
  # shellcheck disable=SC2086
  ${TL_WRAP:-} "$@" > "$TL_OUT" 2> "$TL_DIR/.err" < /dev/null
  TL_STATUS=$?
}

tl_pass() { TL_PASSED=$((TL_PASSED + 1)); }
tl_ok() {
  printf 'PASS: %s\n' "$1"
  tl_pass
}
tl_check() {
  local name=$1
  shift
  if "$@"; then tl_ok "$name"; else tl_fail "$name"; fi
}
tl_lap() {
  local now
  now=$(date +%s%N)
  printf 'time: %s %d ms\n' "$1" $(((now - TL_LAP) / 1000000))
  TL_LAP=$now
}
tl_fail() {
  TL_FAILED=$((TL_FAILED + 1))
  printf 'FAIL: %s\n' "$1"
  shift
  [ $# -gt 0 ] && printf '  %s\n' "$@"
}

tl_expect() {
  local name=$1 status=$2 expected=$3
  if [ "$TL_STATUS" != "$status" ]; then
    tl_fail "$name" "status $TL_STATUS, expected $status" "output: $(od -c "$TL_OUT" | head -20)"
  elif ! cmp -s "$TL_OUT" "$expected"; then
    tl_fail "$name" "output differs:" "$(diff <(od -c "$expected") <(od -c "$TL_OUT") | head -20)"
  else
    tl_pass
  fi
}

tl_expect_text() {
  local name=$1 status=$2
  printf "$3" > "$TL_DIR/.expected"
  tl_expect "$name" "$status" "$TL_DIR/.expected"
}

# Passes when the whole output matches the extended regular expression, with
# bash's own matcher so that a line feed in the pattern matches a line feed
# ([[:print:]]* stays within a line; anchor with ^ and $ for all of it).
tl_expect_match() {
  local name=$1 status=$2 pattern=$3 output
  output=$(cat "$TL_OUT"; printf x)
  output=${output%x}
  if [ "$TL_STATUS" != "$status" ]; then
    tl_fail "$name" "status $TL_STATUS, expected $status" "output: $output"
  elif ! [[ $output =~ $pattern ]]; then
    tl_fail "$name" "output does not match $pattern:" "$output"
  else
    tl_pass
  fi
}

# The driver manager keeps a driver's first 512 characters, so the password
# stands whole before the cut, is cut inside, or is cut off; its run is one
# check. Each output must show the message, masked where the password was
# (an x of the message before a '*'), which no output without the record
# does.
tl_cut_password() {
  local name=$1 pass=$2 plan=$3 offset fill message i failed=''
  shift 3
  for ((offset = 495; offset <= 510; offset++)); do
    printf -v fill '%*s' "$offset" ''
    message=${fill// /x}$pass
    printf -v fill '%*s' $((600 - ${#message})) ''
    message+=${fill// /x}
    printf 'connect=error\nconnect_msg=%s\n' "$message" > "$plan"
    tl_run "$@"
    cat "$TL_DIR/.err" >> "$TL_OUT"
    grep -qF 'x*' "$TL_OUT" || failed+=" $offset (no masked message)"
    for ((i = 0; i + 4 <= ${#pass}; i++)); do
      if grep -qF -e "${pass:i:4}" "$TL_OUT"; then
        failed+=" $offset (a piece of it)"
        break
      fi
    done
  done
  if [ -z "$failed" ]; then
    tl_pass
  else
    tl_fail "$name" "the password's place that failed:$failed" "last output: $(head -c 2000 "$TL_OUT")"
  fi
}

# tl_expect_lines NAME STATUS PATTERN...: the last run ended with STATUS,
# and for each PATTERN (an extended regular expression) a line of the output
# matches it, or, for a PATTERN that starts with "!", no line matches the
# rest. No text of TL_SECRETS (an array: passwords, keys) may be in the
# output. Standard error is added to the output first.
tl_expect_lines() {
  local name=$1 status=$2 pattern secret failed=no
  shift 2
  cat "$TL_DIR/.err" >> "$TL_OUT"
  if [ "$TL_STATUS" != "$status" ]; then
    tl_fail "$name" "status $TL_STATUS, expected $status" "$(cat "$TL_OUT")"
    return
  fi
  for pattern in "$@"; do
    if [ "${pattern#!}" != "$pattern" ]; then
      grep -Eq -- "${pattern#!}" "$TL_OUT" && { tl_fail "$name" "matches: ${pattern#!}" "$(cat "$TL_OUT")"; failed=yes; }
    else
      grep -Eq -- "$pattern" "$TL_OUT" || { tl_fail "$name" "no line matches: $pattern" "$(cat "$TL_OUT")"; failed=yes; }
    fi
  done
  for secret in "${TL_SECRETS[@]}"; do
    if [ -n "$secret" ] && grep -Fq -e "$secret" "$TL_OUT"; then
      tl_fail "$name" "a password or key is in the output" "$(cat "$TL_OUT")"
      failed=yes
      break
    fi
  done
  [ "$failed" = no ] && tl_pass
}

tl_marked() {
  grep -lsxz "VALKORIS_TEST_MARK=$1" /proc/[0-9]*/environ | sed 's|^/proc/\([0-9]*\)/.*|\1|'
}
tl_none_marked() { [ -z "$(tl_marked "$1")" ]; }
tl_helper_marked() {
  sed -n 's/^fork connect #[0-9]* pid=//p' "$2" 2> /dev/null | grep -qxF -f - <(tl_marked "$1")
}

tl_leaves_nothing() {
  local name=$1 signal=$2 log=$3 mark pid p holders=
  shift 3
  mark=leaves-nothing-$$-$RANDOM
  rm -f "$TL_DIR/.pipe" "$TL_DIR/.pipe.end"
  mkfifo "$TL_DIR/.pipe" || return 1
  { timeout 30 cat "$TL_DIR/.pipe" > /dev/null; : > "$TL_DIR/.pipe.end"; } &
  VALKORIS_TEST_MARK=$mark "$@" > /dev/null 2>&1 < /dev/null 3> "$TL_DIR/.pipe" &
  pid=$!
  if ! tl_wait_for 10 tl_helper_marked "$mark" "$log"; then
    tl_fail "$name: the driver's helper started" "$(tl_marked "$mark" | tr '\n' ' ')"
  else
    for p in $(tl_marked "$mark"); do
      [ "$p" != "$pid" ] && ls -l "/proc/$p/fd/" 2> /dev/null | grep -q -- "-> $TL_DIR/.pipe\$" &&
        holders+=" $p"
    done
    [ -z "$holders" ] && tl_pass ||
      tl_fail "$name: the caller's descriptor 3 is closed in the check's processes" "$holders"
    kill -s "$signal" "$pid"
    if tl_wait_for 1 tl_none_marked "$mark" && tl_wait_for 1 test -e "$TL_DIR/.pipe.end"; then
      tl_pass
    else
      tl_fail "$name: nothing left a second after SIG$signal" \
        "left: $(tl_marked "$mark" | tr '\n' ' ')" "$(ls "$TL_DIR/.pipe.end" 2>&1)"
    fi
  fi
  # Whatever of the run is left is ended here, by its process numbers.
  for p in $(tl_marked "$mark"); do kill -KILL "$p" 2> /dev/null; done
  wait "$pid" 2> /dev/null
  rm -f "$TL_DIR/.pipe"
}

tl_finish() {
  printf '%d passed, %d failed\n' "$TL_PASSED" "$TL_FAILED"
  [ "$TL_FAILED" -eq 0 ]
}
