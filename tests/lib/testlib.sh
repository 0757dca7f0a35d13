# Shared helpers for the shell tests. Source it, then call:
#   tl_workdir               makes a temporary working folder, removed on exit, and cd's into it
#   tl_at_exit COMMAND...    runs COMMAND on exit, before the folder goes, the latest first
#                            (stops servers)
#   tl_as USER CMD...        CMD as USER when we are root, else as ourselves
#   tl_wait_for SECONDS CMD...  retries CMD every 0.2 s for at most SECONDS
#   tl_key TEXT              writes TEXT as the key file ./valuekey
#   tl_record ENCRYPT SECTION CLIENT KEY VALUE [FILE]
#                            appends an encrypted two-line record (default FILE: MERIDOLAN.INI)
#   tl_raw_record ENCRYPT SECTION CLIENT KEY VALUE [FILE]
#                            the same record put together from the companion's bare
#                            hexadecimal output, for values that its -r refuses
#   tl_run BINARY ARGS...    runs the tool; leaves its output in $TL_OUT and status in $TL_STATUS
#                            ($TL_WRAP, when set, is put before it: e.g. a valgrind call)
#   tl_expect NAME STATUS FILE   compares the last run with FILE byte for byte and the status
#   tl_expect_text NAME STATUS TEXT  the same with printf-style TEXT
#   tl_expect_match NAME STATUS REGEX  the whole output against an extended regex
#   tl_finish                prints the tally, exits non-zero when a case failed
TL_PASSED=0
TL_FAILED=0

TL_CLEANUP=()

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
  TL_DIR=$(mktemp -d "${TMPDIR:-/tmp}/valkoris-test.XXXXXX")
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

tl_key() {
  printf '%s\n' "$1" > valuekey
  chmod 600 valuekey
}

tl_record() {
  local encrypt=$1 section=$2 client=$3 key=$4 value=$5 file=${6:-MERIDOLAN.INI}
  printf '%s' "$value" | "$encrypt" -k valuekey -r "$section" "$client" "$key" >> "$file"
}

# Records the companion refuses (connection values over 23 characters) come
# from the tests' record writer, built next to the companion, which uses the
# same record format.
tl_raw_record() {
  local encrypt=$1 section=$2 client=$3 key=$4 value=$5 file=${6:-MERIDOLAN.INI}
  printf '%s' "$value" | "$(dirname "$encrypt")/valkoris-test-record" valuekey "$section" "$client" "$key" >> "$file"
}

# TL_WRAP, when set, is put before the command (for example a valgrind call).
tl_run() {
  TL_OUT=$TL_DIR/.out
  # shellcheck disable=SC2086
  ${TL_WRAP:-} "$@" > "$TL_OUT" 2> "$TL_DIR/.err" < /dev/null
  TL_STATUS=$?
}

tl_pass() { TL_PASSED=$((TL_PASSED + 1)); }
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

tl_finish() {
  printf '%d passed, %d failed\n' "$TL_PASSED" "$TL_FAILED"
  [ "$TL_FAILED" -eq 0 ]
}
