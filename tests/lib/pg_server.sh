# A PostgreSQL server of a script's own, in a folder below its work folder,
# on a Unix socket only, with password (SCRAM) logins. Source it after
# testlib.sh, inside a work folder (tl_workdir), then call pg_init. Each
# function returns non-zero, with what went wrong, when it fails.
#   pg_check                  finds the server's programs (PG_BINDIR: the newest
#                             installed version unless set) and psqlODBC (PG_DRIVER,
#                             through tl_odbc_driver); non-zero, naming what is missing
#   pg_init                   pg_check, then makes and starts the server in $TL_DIR/pg
#                             (stopped again on exit) with the administrator vkadmin,
#                             the login role vkcheck (password geheim-42) and the
#                             database meridolan. Exports PGHOST, PGPORT, PGUSER and
#                             PGPASSWORD for the administrator: psql and pg_dump need
#                             nothing more
#   pg_admin DB [psql args]   psql on database DB as the administrator, stopping at the
#                             first error (SQL on standard input, or -c)
#   pg_client_table PRIVILEGES [ROWS]
#                             creates roderadi.krs112mnd (mandant integer, name text) in
#                             meridolan with ROWS (an SQL VALUES list, e.g. "(1, 'Erster'),
#                             (2, 'Zweiter')"), and grants vkcheck PRIVILEGES on it (SELECT,
#                             ALL) and the use of the schema
#   pg_data_source DSN [KEY=VALUE...]
#                             appends the data source DSN for database meridolan on this
#                             server to the selected odbc.ini (tl_odbc_init), through
#                             psqlODBC, with the further settings given
#   pg_ctl ARGS...            pg_ctl on the server, as its owner
#   pg_start, pg_stop         start the server, stop it (fast; killed when that does not
#                             work)
#   pg_pid                    prints the postmaster's process id, while it runs
#   pg_wait_ready [SECONDS]   waits at most SECONDS (20) until it takes connections
# Variables: PG (its folder, socket in $PG/sock), PG_BINDIR, PG_DRIVER, PG_USER
# (the server's owner), AS_PG (what to put before a command, in a shell command
# line, to run it as the owner).

pg_check() {
  # The newest installed server version, unless PG_BINDIR names one.
  if [ -z "${PG_BINDIR:-}" ]; then
    PG_BINDIR=$(printf '%s\n' /usr/lib/postgresql/*/bin | sort -V | tail -n 1)
  fi
  tl_need "$PG_BINDIR/initdb" "$PG_BINDIR/pg_ctl" "$PG_BINDIR/psql" || return 1
  PG_DRIVER=$(tl_odbc_driver "$TL_PG_DRIVER") || return 1
}

pg_init() {
  pg_check || return 1
  # initdb refuses to run as root: the server then belongs to "postgres",
  # which must reach its folder.
  PG_USER=$(id -un)
  AS_PG=
  if [ "$(id -u)" = 0 ]; then
    PG_USER=postgres
    AS_PG="runuser -u postgres --"
    chmod 755 "$TL_DIR" || return 1
  fi
  PG=$TL_DIR/pg
  mkdir -p "$PG/sock" || return 1
  # The administrator's password, for initdb; the server's owner reads it.
  (umask 077 && printf 'vkadmin-pw\n' > "$PG/adminpw") || return 1
  if [ "$(id -u)" = 0 ]; then
    chown -R "$PG_USER": "$PG" || return 1
  fi
  export PGHOST=$PG/sock PGPORT=5432 PGUSER=vkadmin PGPASSWORD=vkadmin-pw
  unset PGDATABASE PGSERVICE PGPASSFILE

  if ! tl_as "$PG_USER" timeout 60 "$PG_BINDIR/initdb" -D "$PG/data" -U vkadmin \
    --pwfile="$PG/adminpw" --auth=scram-sha-256 -E UTF8 --locale=C --no-sync > "$PG/initdb.log" 2>&1; then
    cat "$PG/initdb.log" >&2
    return 1
  fi
  rm -f "$PG/adminpw"
  tl_at_exit pg_stop
  pg_start || return 1
  pg_admin postgres << 'SQL'
CREATE ROLE vkcheck LOGIN PASSWORD 'geheim-42';
CREATE DATABASE meridolan;
SQL
}

pg_admin() { timeout 20 "$PG_BINDIR/psql" -X -q -v ON_ERROR_STOP=1 -d "$@"; }

pg_client_table() {
  local privileges=$1 rows=${2:-}
  {
    echo 'CREATE SCHEMA roderadi;'
    echo 'CREATE TABLE roderadi.krs112mnd (mandant integer PRIMARY KEY, name text);'
    if [ -n "$rows" ]; then echo "INSERT INTO roderadi.krs112mnd VALUES $rows;"; fi
    echo 'GRANT USAGE ON SCHEMA roderadi TO vkcheck;'
    echo "GRANT $privileges ON roderadi.krs112mnd TO vkcheck;"
  } | pg_admin meridolan
}

pg_data_source() {
  local dsn=$1
  shift
  tl_odbc_register "$TL_PG_DRIVER" "$PG_DRIVER" &&
    tl_data_source "$dsn" "$TL_PG_DRIVER" "Servername=$PG/sock" Port=5432 Database=meridolan "$@"
}

pg_ctl() { tl_as "$PG_USER" timeout 30 "$PG_BINDIR/pg_ctl" -D "$PG/data" "$@"; }

pg_pid() {
  local pid
  pid=$(head -n 1 "$PG/data/postmaster.pid" 2> /dev/null) || return 0
  if [ -n "$pid" ] && kill -0 "$pid" 2> /dev/null; then echo "$pid"; fi
  return 0
}

pg_start() {
  if ! pg_ctl -l "$PG/server.log" -w -t 20 start \
    -o "-c listen_addresses='' -c unix_socket_directories='$PG/sock' -c fsync=off" > /dev/null; then
    cat "$PG/server.log" >&2
    return 1
  fi
}

pg_stop() {
  local pid
  pid=$(pg_pid)
  [ -n "$pid" ] || return 0
  pg_ctl -m fast -w -t 15 stop > /dev/null || kill -9 "$pid"
}

pg_wait_ready() {
  tl_wait_for "${1:-20}" timeout 5 "$PG_BINDIR/psql" -X -q -d postgres -c 'SELECT 1' ||
    { echo "the PostgreSQL server does not take connections" >&2; return 1; }
}
