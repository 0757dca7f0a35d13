#!/usr/bin/env bash
# The shell suites' record writers (tl_record, tl_raw_record) with stand-ins
# for the companion: a writer that ends without its record (as a program
# that never started, status 1 and no word) is a failed check that names
# the key, and the file stays as it was; a record is appended whole.
# Usage: run_testlib_tests.sh
set -u
HERE=$(cd "$(dirname "$0")" && pwd)
. "$HERE/testlib.sh"
tl_workdir valkoris-testlib-test
mkdir writers
# Both writers' names, as tl_record and tl_raw_record call them; what they
# write is $WRITES (none, one line or a record), their status $STATUS.
for name in encrypt valkoris-test-record; do
  cat > "writers/$name" << 'EOF'
#!/usr/bin/env bash
cat > /dev/null
case $WRITES in
  one) printf '12;MERIDOLAN;\n' ;;
  record) printf '12;MERIDOLAN;\n12;PASS;0123456789ABCDEF\n' ;;
esac
exit "$STATUS"
EOF
  chmod +x "writers/$name"
done
tl_key TESTKEY
BEFORE='12;MERIDOLAN;\n12;LOGIN;FEDCBA9876543210\n'

# name|writes|writer's status|appended|failed check
while IFS='|' read -r name writes status appended failed; do
  for writer in tl_record tl_raw_record; do
    printf "$BEFORE" > MERIDOLAN.INI
    printf "$BEFORE" > want.ini
    [ "$appended" = yes ] && printf '12;MERIDOLAN;\n12;PASS;0123456789ABCDEF\n' >> want.ini
    failures=$TL_FAILED
    WRITES=$writes STATUS=$status "$writer" "$PWD/writers/encrypt" MERIDOLAN 12 PASS geheim \
      > said.txt 2>&1
    rc=$?
    counted=$((TL_FAILED - failures))
    TL_FAILED=$failures
    if [ "$failed" = yes ]; then
      [ "$rc" != 0 ] && [ "$counted" = 1 ] &&
        grep -qF "FAIL: the record of PASS was not written into MERIDOLAN.INI" said.txt &&
        grep -qF "writer's status $status" said.txt
    else
      [ "$rc" = 0 ] && [ "$counted" = 0 ] && [ ! -s said.txt ]
    fi
    if [ $? = 0 ] && cmp -s want.ini MERIDOLAN.INI && [ -z "$(ls MERIDOLAN.INI.* 2> /dev/null)" ]; then
      tl_pass
    else
      tl_fail "$writer: $name" "status $rc, $counted failed checks" "$(cat said.txt)" \
        "$(cat MERIDOLAN.INI)"
    fi
  done
done << 'CASES'
a record|record|0|yes|no
no record and status 1, nothing said|none|1|no|yes
one line of a record|one|0|no|yes
a record and a failed status|record|2|no|yes
CASES

tl_finish
