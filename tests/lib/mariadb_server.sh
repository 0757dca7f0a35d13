# A MariaDB server of a script's own, in a folder below its work folder, on a
# Unix socket only (no networking). Source it after testlib.sh, inside a work
# folder (tl_workdir), then call my_init. Each function returns non-zero,
# with what went wrong, when it fails.
#   my_check                  finds the server (MY_MARIADBD), its client programs and
#                             MariaDB Connector/ODBC (MY_DRIVER, through tl_odbc_driver);
#                             non-zero, naming what is missing
#   my_init                   my_check, then makes the data folder in $TL_DIR/my and
#                             starts the server (stopped again on exit) with the login
#                             vkcheck@localhost (password geheim-42), which has no
#                             rights yet
#   my_admin [mariadb args]   the mariadb client as the server's root, who logs in over
#                             the socket without a password (SQL on standard input, or -e)
#   my_data_source DSN [KEY=VALUE...]
#                             appends the data source DSN on this server to the
#                             selected odbc.ini (tl_odbc_init), through MariaDB
#                             Connector/ODBC, with the further settings given
#   my_start, my_stop         start the server, stop it (TERM; KILL after 20 s)
#   my_pid                    prints the server's process id, while it runs
# Variables: MY (its folder), MY_SOCK (the socket), MY_MARIADBD, MY_DRIVER.

MY_PID=

my_check() {
  # mariadbd is in sbin, which an ordinary account's PATH may leave out.
  MY_MARIADBD=$(PATH=$PATH:/usr/sbin:/sbin command -v mariadbd) ||
    { echo "missing prerequisite: mariadbd" >&2; return 1; }
  tl_need mariadb-install-db mariadb mariadb-admin || return 1
  MY_DRIVER=$(tl_odbc_driver "$TL_MARIADB_DRIVER") || return 1
}

my_init() {
  my_check || return 1
  MY=$TL_DIR/my
  MY_SOCK=$MY/mariadb.sock
  # As root the server switches to the "mysql" account itself, which must
  # reach its folder.
  MY_USER_OPT=()
  mkdir -p "$MY" || return 1
  if [ "$(id -u)" = 0 ]; then
    MY_USER_OPT=(--user=mysql)
    chmod 755 "$TL_DIR" && chown mysql: "$MY" || return 1
  fi
  if ! timeout 60 mariadb-install-db --no-defaults "${MY_USER_OPT[@]}" --datadir="$MY/data" \
    --auth-root-authentication-method=normal --skip-test-db --skip-name-resolve \
    > "$MY/install.log" 2>&1; then
    cat "$MY/install.log" >&2
    return 1
  fi
  tl_at_exit my_stop
  my_start || return 1
  my_admin -e "CREATE USER 'vkcheck'@'localhost' IDENTIFIED BY 'geheim-42'"
}

my_admin() {
  timeout 20 mariadb --no-defaults -uroot --socket="$MY_SOCK" "$@"
}

my_data_source() {
  local dsn=$1
  shift
  tl_odbc_register "$TL_MARIADB_DRIVER" "$MY_DRIVER" &&
    tl_data_source "$dsn" "$TL_MARIADB_DRIVER" Server=localhost "Socket=$MY_SOCK" "$@"
}

my_pid() {
  if [ -n "$MY_PID" ] && kill -0 "$MY_PID" 2> /dev/null; then echo "$MY_PID"; fi
  return 0
}

my_start() {
  "$MY_MARIADBD" --no-defaults "${MY_USER_OPT[@]}" --datadir="$MY/data" --socket="$MY_SOCK" \
    --pid-file="$MY/mariadbd.pid" --log-error="$MY/error.log" --skip-networking \
    --innodb-buffer-pool-size=16M > /dev/null 2>&1 < /dev/null &
  MY_PID=$!
  if ! tl_wait_for 30 mariadb-admin --no-defaults -uroot --socket="$MY_SOCK" ping; then
    cat "$MY/error.log" >&2
    return 1
  fi
}

my_gone() { ! kill -0 "$MY_PID" 2> /dev/null; }

my_stop() {
  [ -n "$MY_PID" ] || return 0
  kill "$MY_PID" 2> /dev/null || true
  tl_wait_for 20 my_gone || kill -9 "$MY_PID" 2> /dev/null || true
  wait "$MY_PID" 2> /dev/null || true
  MY_PID=
}
