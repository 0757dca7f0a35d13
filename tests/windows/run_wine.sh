#!/usr/bin/env bash
# Runs wine with the caller's arguments, standard input and output, as the
# Windows suites run their programs, and ends with its status.
#   run_wine.sh PROGRAM.exe|BUILTIN ARGUMENTS...
# Now and then Wine cannot start a process at all: its loader finds the
# fixed address of the shared user data page taken in that process's
# randomised address space, says "failed to map the shared user data" on
# its error channel and ends with status 1 before the program has run
# (nothing read, nothing written). Only that message tells such a start from
# a program that ends with 1, so Wine's errors of its memory manager are
# shown besides what WINEDEBUG asks for (-all when unset), taken out of the
# output again, and a start that failed so is made again, up to kStarts
# starts in all. The output comes when the program has ended; standard
# output and error stay one file or pipe when they are one.
set -u
export WINEDEBUG=${WINEDEBUG:--all},err+virtual
readonly kStarts=3
readonly kWineLines='^([0-9a-f]+:)?err:virtual:'
readonly kNotStarted='err:virtual:virtual_alloc_first_teb wine: failed to map the shared user data'
out=$(mktemp "${TMPDIR:-/tmp}/valkoris-wine.XXXXXX") || exit 125
# The temporary files go however the run ends; a suite's timeout ends it
# with SIGTERM, once the Wine process it was waiting for has ended too.
trap 'rm -f "$out" "$out.err"' EXIT
trap 'exit 143' TERM
trap 'exit 130' INT
started() { ! grep -qF "$kNotStarted" "$@"; }
for ((start = 1; start <= kStarts; start++)); do
  if [ /dev/stdout -ef /dev/stderr ]; then
    wine "$@" > "$out" 2>&1
    status=$?
    started "$out" && break
  else
    wine "$@" > "$out" 2> "$out.err"
    status=$?
    started "$out.err" && break
  fi
done
# sed keeps a last line without its line feed as it is.
sed -E "/$kWineLines/d" "$out"
[ -e "$out.err" ] && sed -E "/$kWineLines/d" "$out.err" >&2
exit "$status"
