# A PostgreSQL server of a test's own, in a folder below the test's work
# folder, on a Unix socket only, with password (SCRAM) logins. Source it
# after testlib.sh, inside a work folder, then call pg_init: it makes and
# starts the server (stopped again on exit) with the administrator vkadmin,
# the login role vkcheck (password geheim-42) and the database meridolan.
#   pg_admin DB [psql args]   psql as the administrator
#   pg_ctl ARGS...            pg_ctl on the server, as its owner
#   pg_start, pg_stop         start the server, stop it (fast; killed when
#                             that does not work)
#   pg_pid                    the postmaster's process id, while it runs
#   pg_wait_ready             waits at most 20 s until it takes connections
#   pg_data_source NAME       writes odbc/odbcinst.ini and odbc/odbc.ini with
#                             the data source NAME for database meridolan
#   PG (its folder, socket in $PG/sock), PG_BINDIR, PG_DRIVER (psqlODBC),
#   AS_PG: what to put before a command, in a shell command line, to run it
#   as the server's owner
PG_DRIVER=/usr/lib/x86_64-linux-gnu/odbc/psqlodbcw.so

pg_init() {
  # The newest installed server version, unless PG_BINDIR names one.
  if [ -z "${PG_BINDIR:-}" ]; then
    PG_BINDIR=$(printf '%s\n' /usr/lib/postgresql/*/bin | sort -V | tail -n 1)
  fi
  local f
  for f in "$PG_DRIVER" "$PG_BINDIR/initdb" "$PG_BINDIR/pg_ctl" "$PG_BINDIR/psql"; do
    [ -e "$f" ] || { echo "missing prerequisite: $f"; exit 1; }
  done
  # initdb refuses to run as root: the server then belongs to "postgres".
  PG_USER=$(id -un)
  AS_PG=
  if [ "$(id -u)" = 0 ]; then
    PG_USER=postgres
    AS_PG="runuser -u postgres --"
  fi
  PG=$TL_DIR/pg
  mkdir -p "$PG/sock"
  printf 'vkadmin-pw\n' > "$PG/adminpw"
  [ "$(id -u)" = 0 ] && chown -R "$PG_USER": "$PG"
  export PGHOST=$PG/sock PGPORT=5432 PGUSER=vkadmin PGPASSWORD=vkadmin-pw
  unset PGDATABASE PGSERVICE PGPASSFILE

  if ! tl_as "$PG_USER" timeout 60 "$PG_BINDIR/initdb" -D "$PG/data" -U vkadmin \
    --pwfile="$PG/adminpw" --auth=scram-sha-256 -E UTF8 --locale=C --no-sync > "$PG/initdb.log" 2>&1; then
    cat "$PG/initdb.log"
    exit 1
  fi
  tl_at_exit pg_stop
  pg_start
  pg_admin postgres << 'SQL'
CREATE ROLE vkcheck LOGIN PASSWORD 'geheim-42';
CREATE DATABASE meridolan;
SQL
}

pg_admin() { timeout 20 "$PG_BINDIR/psql" -X -q -v ON_ERROR_STOP=1 -d "$@"; }

pg_ctl() { tl_as "$PG_USER" timeout 30 "$PG_BINDIR/pg_ctl" -D "$PG/data" "$@"; }

pg_pid() {
  local pid
  pid=$(head -n 1 "$PG/data/postmaster.pid" 2> /dev/null) || return 0
  [ -n "$pid" ] && kill -0 "$pid" 2> /dev/null && echo "$pid"
  return 0
}

pg_start() {
  if ! pg_ctl -l "$PG/server.log" -w -t 20 start \
    -o "-c listen_addresses='' -c unix_socket_directories='$PG/sock' -c fsync=off" > /dev/null; then
    cat "$PG/server.log"
    exit 1
  fi
}

pg_stop() {
  local pid
  pid=$(pg_pid)
  [ -n "$pid" ] || return 0
  pg_ctl -m fast -w -t 15 stop > /dev/null || kill -9 "$pid"
}

pg_wait_ready() {
  local tries
  for ((tries = 100; tries > 0; tries--)); do
    timeout 5 "$PG_BINDIR/psql" -X -q -d postgres -c 'SELECT 1' > /dev/null 2>&1 && return 0
    sleep 0.2
  done
  echo "the server does not take connections again"
  exit 1
}

pg_data_source() {
  printf '[Test PostgreSQL]\nDriver=%s\n' "$PG_DRIVER" > odbc/odbcinst.ini
  printf '[%s]\nDriver=Test PostgreSQL\nServername=%s\nPort=5432\nDatabase=meridolan\n' \
    "$1" "$PG/sock" > odbc/odbc.ini
}
