#!/usr/bin/env bash
# The suites' launcher (launch.sh, and run_wine.sh under it) with a
# stand-in for wine on the PATH: a start that Wine's loader gives up (its
# message, status 1, nothing run) is made again with the same standard
# input; a program that ends with 1 by itself is not; Wine's lines never
# reach the output.
# Usage: run_launch_tests.sh
set -u
HERE=$(cd "$(dirname "$0")" && pwd)
. "$HERE/../lib/testlib.sh"
tl_workdir valkoris-launch-test
mkdir bin
# The stand-in fails its first $FAILS starts as Wine's loader does, then
# writes what a program would (with CR LF) and ends with $STATUS.
cat > bin/wine << 'EOF'
#!/usr/bin/env bash
starts=$(($(cat starts 2> /dev/null || echo 0) + 1))
echo "$starts" > starts
if [ "$starts" -le "$FAILS" ]; then
  echo 'err:virtual:virtual_alloc_first_teb wine: failed to map the shared user data: c0000018' >&2
  exit 1
fi
printf 'out %s\r\n' "$(cat)"
printf '0024:err:virtual:some other message of the memory manager\n' >&2
printf 'err %s\r\n' "$*" >&2
exit "$STATUS"
EOF
chmod +x bin/wine

# Each case through the launcher, which gives LF for CR LF, and through
# run_wine.sh, which the suites' own wine calls use and which keeps the
# bytes; with standard output and error apart and as one.
# name|failed starts|program status|status|starts|output (stdout, then stderr)
while IFS='|' read -r name fails status want starts output; do
  for run in "launch.sh -" run_wine.sh; do
    text=$output
    [ "$run" = run_wine.sh ] && text=${output//\\n/\\r\\n}
    printf "$text" > want.txt
    for joined in no yes; do
      rm -f starts
      # shellcheck disable=SC2086 # the launcher's word and its "-"
      if [ $joined = yes ]; then
        printf input | FAILS=$fails STATUS=$status PATH=$PWD/bin:$PATH \
          bash "$HERE/"$run prog.exe a b > got.txt 2>&1
        rc=$?
      else
        printf input | FAILS=$fails STATUS=$status PATH=$PWD/bin:$PATH \
          bash "$HERE/"$run prog.exe a b > got.txt 2> got.err
        rc=$?
        cat got.err >> got.txt
      fi
      made=$(cat starts)
      if cmp -s want.txt got.txt && [ "$rc" = "$want" ] && [ "$made" = "$starts" ]; then
        tl_pass
      else
        tl_fail "$name ($run, one output: $joined)" \
          "status $rc, expected $want; starts $made, expected $starts" "$(od -c got.txt | head -5)"
      fi
    done
  done
done << 'CASES'
a start that works|0|0|0|1|out input\nerr prog.exe a b\n
the program's own status 1|0|1|1|1|out input\nerr prog.exe a b\n
one start given up by Wine|1|7|7|2|out input\nerr prog.exe a b\n
two starts given up by Wine|2|0|0|3|out input\nerr prog.exe a b\n
every start given up by Wine|5|0|1|3|
CASES

tl_finish
