#!/usr/bin/env bash
# The PostgreSQL server goes away during a run: shut down (fast or at once)
# or the server process of the tool's session killed, between the
# connection and the count; the whole server killed just before the
# connection. And standard output lost on the paths that reach the
# database, where the tool holds a connection: nothing it prints may reach
# the server.
# Usage: run_server.sh VALKORIS VALKORIS_ENCRYPT FAULT_SHIM
set -u
HERE=$(cd "$(dirname "$0")" && pwd)
. "$HERE/../lib/testlib.sh"
. "$HERE/../lib/pg_server.sh"
. "$HERE/faults_lib.sh"
fl_init "$1" "$2" "$3"
fl_pg_setup || exit 1

ok="Check DB - Connect OK (Mandant: 3)\n$(printf '%.0s*' {1..60})\n"
# The output of a failed count with native code $1, as a format for
# tl_expect_text.
count_failed() {
  printf '%s' "Fehler bei der Statementausfuehrung SQLCountKrs112Mnd.  sqlcode: $1\\nRead Count von Roderadi.Krs122Mnd Error: $1\\n"
}

fl_run -- MERIDOLAN.INI
tl_expect_text "server up" 100 "$ok"

# Standard output closed or full, on success and on a failed count (the
# account loses its right to read the table). With standard output closed,
# the next descriptor the tool opens takes its number; the server sees any
# text written there as a broken message.
server_log_lines() { wc -l < "$PG/server.log"; }
# The server process of the tool's session logs what it received before it
# ends; waits at most 5 s for that.
no_session() {
  [ "$(pg_admin postgres -At -c "SELECT count(*) FROM pg_stat_activity WHERE usename = 'vkcheck'")" = 0 ]
}
broken_messages_since() {
  tail -n +$(($1 + 1)) "$PG/server.log" | grep -E 'invalid (message|frontend|startup)|unexpected message'
}
for outcome in ok failed; do
  status=100
  if [ "$outcome" = failed ]; then
    pg_admin meridolan -c 'REVOKE SELECT ON roderadi.krs112mnd FROM vkcheck'
    status=1
  fi
  for stdout in closed full; do
    name="count $outcome, standard output $stdout"
    mark=$(server_log_lines)
    fl_run --stdout "$stdout" -- MERIDOLAN.INI
    if [ "$TL_STATUS" = "$status" ]; then
      tl_pass
    else
      tl_fail "$name" "status $TL_STATUS, expected $status"
    fi
    fl_expect_err "$name" "$FL_OUTPUT_LOST_ERR"
    tl_wait_for 5 no_session
    broken=$(broken_messages_since "$mark")
    if [ -z "$broken" ]; then
      tl_pass
    else
      tl_fail "$name: nothing printed reaches the server" "$broken"
    fi
  done
done
pg_admin meridolan -c 'GRANT SELECT ON roderadi.krs112mnd TO vkcheck'

# Between the connection and the count. A shutdown ends the session with an
# error; whether the driver reads it (code 1) or finds the connection gone
# first (35) depends on timing. A killed server process leaves a connection
# that is simply gone. Each is a failed count with the driver's code.
session_pid="$PG_BINDIR/psql -X -At -d postgres -c \"SELECT pid FROM pg_stat_activity WHERE usename = 'vkcheck'\""
while IFS='|' read -r name command codes; do
  fl_run --fault SQLExecDirect "$command" -- MERIDOLAN.INI
  code=$TL_STATUS
  [[ $code =~ ^($codes)$ ]] || code=${codes%%|*}
  tl_expect_text "$name before the count" "$code" "$(count_failed "$code")"
  fl_expect_err "$name before the count" ""
  [ -n "$(pg_pid)" ] || pg_start || exit 1
  pg_wait_ready || exit 1
done << CASES
fast shutdown|$AS_PG $PG_BINDIR/pg_ctl -D $PG/data -m fast -w -t 15 stop > /dev/null|1|35
immediate shutdown|$AS_PG $PG_BINDIR/pg_ctl -D $PG/data -m immediate -w -t 15 stop > /dev/null|1|35
session's server process killed|kill -9 \$($session_pid)|35
CASES

# The whole server killed, every process of it at once, just before the
# connection: the socket file is left behind but nobody listens.
pid=$(pg_pid)
kill_all="kill -9 $pid \$(ps -o pid= --ppid $pid); while kill -0 $pid 2> /dev/null; do sleep 0.1; done"
fl_run --fault SQLConnect "$kill_all" -- MERIDOLAN.INI
refused="connection to server on socket \"$PG/sock/.s.PGSQL.5432\" failed: Connection refused"
tl_expect_text "server killed before the connection" 99 \
  "Connect Error: SQLCode: 101 sqlState: 08001 Msg: [unixODBC]$refused\n\tIs the server running locally and accepting connections on that socket?\n\nConnect Error: -1"
fl_expect_err "server killed before the connection" ""

tl_finish
