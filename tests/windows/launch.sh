#!/usr/bin/env bash
# Runs a program of the Windows build under Wine in place of the POSIX
# program that a shell suite names: the suites call the launchers that CMake
# generates in the build's launchers folder, which call this script.
#   launch.sh STATUS_LAUNCHER.exe|- PROGRAM.exe ARGUMENTS...
# This is the one place where the suites' texts are normalised: the Windows
# programs write their standard output and error in text mode, each line
# feed as CR LF, so each CR LF they write becomes a line feed again (a CR
# the POSIX build writes before a line feed stays). The status is the one
# that status_launcher.exe hands on; with - in its place (for
# programs whose statuses all fit a byte) the program runs without it, one
# Wine process less. Standard input is the caller's; when
# standard output and error are one file or pipe, they stay one.
#
# Now and then Wine cannot start a process at all: its loader finds the
# fixed address of the shared user data page taken in that process's
# randomised address space, says "failed to map the shared user data" on
# its error channel and ends with status 1 before the program has run
# (nothing read, nothing written). Only that message tells such a start from
# a program that ends with 1, so Wine's errors of its memory manager are
# shown besides what WINEDEBUG asks for (-all when unset), taken out of the
# output again, and a start that failed so is made again, up to kStarts
# starts in all.
set -u
export WINEDEBUG=${WINEDEBUG:--all},err+virtual
readonly kStarts=3
readonly kWineLines='^([0-9a-f]+:)?err:virtual:'
readonly kNotStarted='err:virtual:virtual_alloc_first_teb wine: failed to map the shared user data'
launcher=()
[ "$1" != - ] && launcher=("$1")
shift
out=$(mktemp "${TMPDIR:-/tmp}/valkoris-launch.XXXXXX") || exit 125
# The program's text as the suites compare it: CR LF as LF, Wine's lines
# gone (sed keeps a last line without its line feed as it is).
text() { sed -E "/$kWineLines/d" "$1" | sed -z 's/\r\n/\n/g'; }
started() { ! grep -qF "$kNotStarted" "$@"; }
for ((start = 1; start <= kStarts; start++)); do
  if [ /dev/stdout -ef /dev/stderr ]; then
    wine "${launcher[@]}" "$@" > "$out" 2>&1
    status=$?
    started "$out" && break
  else
    wine "${launcher[@]}" "$@" > "$out" 2> "$out.err"
    status=$?
    started "$out.err" && break
  fi
done
text "$out"
[ -e "$out.err" ] && text "$out.err" >&2
rm -f "$out" "$out.err"
exit "$status"
