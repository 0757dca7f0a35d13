# Shared part of the end-to-end checks against real databases. Source it
# after tests/lib/testlib.sh, then:
#   e2e_init TOOL ENCRYPT     work folder (cd'd into), key file, empty ODBC
#                             configuration selected by ODBCSYSINI/ODBCINI;
#                             E2E_ENCRYPT for tl_config
#   e2e_case NAME CONFIG STATUS EXPECTATION...
#                             one run of the tool on CONFIG, which must end
#                             with STATUS; EXPECTATION is its output:
#                               ok COUNT
#                               connect CODE_RE STATE_RE MSG_RE
#                               count CODE      (a failed count, CODE as both
#                                               lines show it)
#                             The script defines db_fingerprint, which prints
#                             something that changes when the data changes;
#                             it and the configuration file must be the same
#                             after the run as before.

e2e_init() {
  E2E_TOOL=$(realpath "$1")
  E2E_ENCRYPT=$(realpath "$2")
  local f
  for f in "$E2E_TOOL" "$E2E_ENCRYPT"; do
    [ -x "$f" ] || { echo "not an executable: $f"; exit 1; }
  done
  tl_workdir
  tl_key TESTKEY || exit 1
  tl_odbc_init || exit 1
}

# The text as an extended regular expression that matches only itself.
e2e_literal() {
  printf '%s' "$1" | sed 's/[][\\.*^$+?(){}|]/\\&/g'
}

e2e_case() {
  local name=$1 config=$2 status=$3 kind=$4
  shift 4
  local data_before config_before data_after config_after
  data_before=$(db_fingerprint)
  config_before=$(sha256sum "$config" valuekey)
  # In a sanitizer build, leak reports are turned off for these runs: a
  # failed run ends without disconnecting on purpose, and the drivers leave
  # allocations of their own behind; a report would also replace the exit
  # status and swallow the buffered output.
  # A wrapper in TL_WRAP (a memory checker) goes right before the tool.
  local wrap=${TL_WRAP:-}
  # shellcheck disable=SC2086
  TL_WRAP='' tl_run env "ASAN_OPTIONS=${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0" \
    timeout 60 $wrap "$E2E_TOOL" "$config"
  data_after=$(db_fingerprint)
  config_after=$(sha256sum "$config" valuekey)

  case $kind in
    ok)
      tl_expect_text "$name" "$status" \
        "Check DB - Connect OK (Mandant: $1)\n$(printf '%.0s*' {1..60})\n"
      ;;
    connect)
      tl_expect_match "$name" "$status" "^$(e2e_literal 'Connect Error: SQLCode: ')($1)$(e2e_literal ' sqlState: ')($2)$(e2e_literal ' Msg: ')($3)"$'\n'"$(e2e_literal 'Connect Error: -1')\$"
      ;;
    count)
      tl_expect_text "$name" "$status" \
        "Fehler bei der Statementausfuehrung SQLCountKrs112Mnd.  sqlcode: $1\nRead Count von Roderadi.Krs122Mnd Error: $1\n"
      ;;
    *)
      echo "e2e_case: unknown expectation $kind"
      exit 1
      ;;
  esac

  if [ -s "$TL_DIR/.err" ]; then
    tl_fail "$name: nothing on standard error" "$(cat "$TL_DIR/.err")"
  fi
  if [ "$data_before" != "$data_after" ]; then
    tl_fail "$name: the data is unchanged" "before: $data_before" "after:  $data_after"
  fi
  if [ "$config_before" != "$config_after" ]; then
    tl_fail "$name: configuration and key file are unchanged" "$config_before" "$config_after"
  fi
}
