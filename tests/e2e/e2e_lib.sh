# Shared part of the end-to-end checks against real databases. Source it
# after tests/lib/testlib.sh, then:
#   e2e_init TOOL ENCRYPT     work folder (cd'd into), key file, empty ODBC
#                             configuration selected by ODBCSYSINI/ODBCINI
#   e2e_config FILE DSN LOGIN PASS
#                             a configuration file with the three records
#   e2e_case NAME CONFIG EXPECTATION...
#                             one run of the tool on CONFIG; EXPECTATION is
#                               ok COUNT
#                               connect CODE_RE STATE_RE MSG_RE
#                               count NATIVE_CODE
#                             The script defines db_fingerprint, which prints
#                             something that changes when the data changes;
#                             it and the configuration file must be the same
#                             after the run as before.
#   e2e_need FILE|COMMAND...  exits unless each exists

e2e_init() {
  E2E_TOOL=$(realpath "$1")
  E2E_ENCRYPT=$(realpath "$2")
  local f
  for f in "$E2E_TOOL" "$E2E_ENCRYPT"; do
    [ -x "$f" ] || { echo "not an executable: $f"; exit 1; }
  done
  tl_workdir
  # Server accounts must be able to reach their folders below this one.
  chmod 755 "$TL_DIR"
  tl_key TESTKEY
  mkdir odbc
  : > odbc/odbcinst.ini
  : > odbc/odbc.ini
  export ODBCSYSINI=$TL_DIR/odbc ODBCINI=$TL_DIR/odbc/odbc.ini
}

e2e_need() {
  local f
  for f in "$@"; do
    [ -e "$f" ] || command -v "$f" > /dev/null ||
      { echo "missing prerequisite: $f"; exit 1; }
  done
}


e2e_config() {
  local file=$1
  : > "$file"
  tl_record "$E2E_ENCRYPT" MERIDOLAN 12 DATABASE "$2" "$file"
  tl_record "$E2E_ENCRYPT" MERIDOLAN 12 LOGIN "$3" "$file"
  tl_record "$E2E_ENCRYPT" MERIDOLAN 12 PASS "$4" "$file"
}

# The text as an extended regular expression that matches only itself.
e2e_literal() {
  printf '%s' "$1" | sed 's/[][\\.*^$+?(){}|]/\\&/g'
}

e2e_case() {
  local name=$1 config=$2 kind=$3
  shift 3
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
      tl_expect_text "$name" 100 \
        "Check DB - Connect OK (Mandant: $1)\n$(printf '%.0s*' {1..60})\n"
      ;;
    connect)
      tl_expect_match "$name" 99 "^$(e2e_literal 'Connect Error: SQLCode: ')($1)$(e2e_literal ' sqlState: ')($2)$(e2e_literal ' Msg: ')($3)"$'\n'"$(e2e_literal 'Connect Error: -1')\$"
      ;;
    count)
      # The tool reports the native code 0 as -1, takes the result modulo
      # 256 as status, and never lets a failure end with 0 or the 100 of
      # success.
      local r=$1 s
      [ "$r" -eq 0 ] && r=-1
      s=$(((r % 256 + 256) % 256))
      if [ "$s" -eq 0 ] || [ "$s" -eq 100 ]; then s=98; fi
      tl_expect_text "$name" "$s" \
        "Fehler bei der Statementausfuehrung SQLCountKrs112Mnd.  sqlcode: $1\nRead Count von Roderadi.Krs122Mnd Error: $r\n"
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
