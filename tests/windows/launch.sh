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
# standard output and error are one file or pipe, they stay one. Wine runs
# through run_wine.sh, which makes a start again that Wine gave up.
set -u
HERE=$(cd "$(dirname "$0")" && pwd)
launcher=()
[ "$1" != - ] && launcher=("$1")
shift
out=$(mktemp "${TMPDIR:-/tmp}/valkoris-launch.XXXXXX") || exit 125
# The temporary files go however the run ends; a suite's timeout ends it
# with SIGTERM, once the Wine process it was waiting for has ended too.
trap 'rm -f "$out" "$out.err"' EXIT
trap 'exit 143' TERM
trap 'exit 130' INT
if [ /dev/stdout -ef /dev/stderr ]; then
  bash "$HERE/run_wine.sh" "${launcher[@]}" "$@" > "$out" 2>&1
  status=$?
  sed -z 's/\r\n/\n/g' "$out"
else
  bash "$HERE/run_wine.sh" "${launcher[@]}" "$@" > "$out" 2> "$out.err"
  status=$?
  sed -z 's/\r\n/\n/g' "$out"
  sed -z 's/\r\n/\n/g' "$out.err" >&2
fi
exit "$status"
