#!/usr/bin/env bash
# valkoris-diagnose over every input of the lookup's fuzz corpus and its kept
# regressions, as configuration files: whatever the bytes, the report ends
# with 0, 1 or 2 and writes nothing to standard error (a sanitizer's report
# would). The ODBC configuration is an empty one of the script's own.
# Usage: run_corpus.sh VALKORIS_DIAGNOSE FOLDER...
set -u
HERE=$(cd "$(dirname "$0")" && pwd)
. "$HERE/../lib/testlib.sh"

DIAGNOSE=$1
shift
tl_workdir valkoris-diagnose-corpus
tl_key TESTKEY valuekey || exit 1
tl_odbc_init odbc || exit 1

runs=0
for folder in "$@"; do
  [ -d "$folder" ] || continue
  for input in "$folder"/*; do
    [ -f "$input" ] || continue
    runs=$((runs + 1))
    TL_WRAP='' tl_run timeout 20 "$DIAGNOSE" "$input" -k valuekey
    case $TL_STATUS in
      0 | 1 | 2)
        if [ -s "$TL_DIR/.err" ]; then
          tl_fail "$(basename "$input")" "standard error: $(head -c 2000 "$TL_DIR/.err")"
        else
          tl_pass
        fi
        ;;
      *) tl_fail "$(basename "$input")" "status $TL_STATUS" "$(head -c 2000 "$TL_DIR/.err")" ;;
    esac
  done
done
[ "$runs" -gt 0 ] || tl_fail "corpus" "no input found in $*"
tl_finish
