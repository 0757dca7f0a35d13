#!/usr/bin/env bash
# The PostgreSQL server does not answer. The tool has no timer of its own;
# the bounds are the driver's settings in odbc.ini and, last, timeout(1):
#  - the postmaster stopped (SIGSTOP) just before the connection: with
#    Pqopt = connect_timeout=2 the connection gives up, status 99;
#  - the count waits for a lock another session holds: with ConnSettings =
#    SET statement_timeout the server cancels it, a failed count, status 1;
#  - the server process of the tool's session stopped before the count:
#    statement_timeout is that process's own, so nothing in the driver ends
#    the wait; timeout(1) does, with 124, and the server is unharmed.
# Usage: run_no_answer.sh VALKORIS VALKORIS_ENCRYPT FAULT_SHIM
set -u
HERE=$(cd "$(dirname "$0")" && pwd)
. "$HERE/../lib/testlib.sh"
. "$HERE/../lib/pg_server.sh"
. "$HERE/faults_lib.sh"
fl_init "$1" "$2" "$3"
fl_pg_setup || exit 1

# Whatever is stopped goes on again before the server is stopped.
: > "$TL_DIR/stopped"
resume_stopped() {
  local p
  for p in $(cat "$TL_DIR/stopped"); do kill -CONT "$p"; done
  : > "$TL_DIR/stopped"
}
tl_at_exit resume_stopped

# The driver's bound for connecting (logging in included), the bound each
# run must stay within, and the outer limit for the run that nothing in the
# driver ends: longer for a run under a wrapper (TL_WRAP).
CONNECT_TIMEOUT=2
BOUND=10
STOPPED_LIMIT=5
if [ -n "${TL_WRAP:-}" ]; then
  CONNECT_TIMEOUT=15
  BOUND=50
  STOPPED_LIMIT=25
fi
printf 'Pqopt = connect_timeout=%s\nConnSettings = SET statement_timeout = 2000\n' \
  "$CONNECT_TIMEOUT" >> odbc/odbc.ini

# fl_run, and the seconds it took in TOOK.
timed_run() {
  local start=$SECONDS
  fl_run "$@"
  TOOK=$((SECONDS - start))
}

pg_pid > "$TL_DIR/stopped"
timed_run --fault SQLConnect "kill -STOP $(pg_pid)" -- MERIDOLAN.INI
resume_stopped
tl_expect_text "postmaster stopped: connect_timeout ends the connection" 99 \
  "Connect Error: SQLCode: 101 sqlState: 08001 Msg: [unixODBC]connection to server on socket \"$PG/sock/.s.PGSQL.5432\" failed: timeout expired\n\nConnect Error: -1"
[ "$TOOK" -le "$BOUND" ] || tl_fail "postmaster stopped: within the bound" "took $TOOK s"
pg_wait_ready || exit 1

# Another session holds the table locked while the tool counts.
mkfifo "$TL_DIR/locker.in"
timeout 60 "$PG_BINDIR/psql" -X -q -d meridolan < "$TL_DIR/locker.in" > /dev/null 2>&1 &
locker=$!
exec 3> "$TL_DIR/locker.in"
tl_at_exit "exec 3>&-; wait $locker"
printf 'BEGIN;\nLOCK TABLE roderadi.krs112mnd IN ACCESS EXCLUSIVE MODE;\n' >&3
lock_held() {
  [ "$(pg_admin meridolan -At -c "SELECT count(*) FROM pg_locks l JOIN pg_class c ON c.oid = l.relation WHERE c.relname = 'krs112mnd' AND l.mode = 'AccessExclusiveLock' AND l.granted")" = 1 ]
}
tl_wait_for 10 lock_held
timed_run -- MERIDOLAN.INI
tl_expect_text "count waits for a lock: statement_timeout cancels it" 1 \
  "Fehler bei der Statementausfuehrung SQLCountKrs112Mnd.  sqlcode: 1\nRead Count von Roderadi.Krs122Mnd Error: 1\n"
[ "$TOOK" -le "$BOUND" ] || tl_fail "count waits for a lock: within the bound" "took $TOOK s"
printf 'ROLLBACK;\n' >&3

session_pid="$PG_BINDIR/psql -X -At -d postgres -c \"SELECT pid FROM pg_stat_activity WHERE usename = 'vkcheck'\""
FL_LIMIT=$STOPPED_LIMIT timed_run --fault SQLExecDirect "p=\$($session_pid); echo \$p > $TL_DIR/stopped; kill -STOP \$p" -- MERIDOLAN.INI
resume_stopped
tl_expect_text "session's server process stopped: timeout(1) ends the run" 124 ""
pg_wait_ready || exit 1
fl_run -- MERIDOLAN.INI
tl_expect_text "the server answers again afterwards" 100 "Check DB - Connect OK (Mandant: 3)\n$(printf '%.0s*' {1..60})\n"

tl_finish
