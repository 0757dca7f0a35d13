#!/usr/bin/env bash
# The package's monitoring recipes in real consumers from Debian's packages,
# run on the installed package:
#   - Nagios 4 runs the installed command definition (the conffile
#     /etc/nagios-plugins/config/valkoris.cfg) on a service over the SQLite
#     demo data source and one over a PostgreSQL server that is stopped
#     after its first check; the states, outputs and performance data come
#     back from the engine's status.dat and its log;
#   - Icinga 2 validates the shipped CheckCommand (icinga2/valkoris.conf);
#   - node_exporter's textfile collector serves the file that the shipped
#     valkoris-textfile.service command writes, scraped over loopback;
#   - systemd-analyze verify accepts the shipped units, the installed
#     template units as an instance among them.
# The data sources are the shipped odbc.ini entries, the PostgreSQL driver
# entry carries the shipped odbcinst.ini logging settings, and the
# configuration files have the README's group and mode.
#
# Needs root, the package installed with its key file
# (/etc/valkoris/valuekey), and the packages of scripts/install-deps'
# package group. Runs the installed plug-in. Prints PASS or FAIL for each
# check and the time each part took; ends non-zero on any failure.
set -u
HERE=$(cd "$(dirname "$0")" && pwd)
. "$HERE/../lib/testlib.sh"
. "$HERE/../lib/pg_server.sh"

PLUGIN=/usr/lib/nagios/plugins/check_valkoris
DOC=/usr/share/doc/valkoris
EXAMPLES=$DOC/examples
KEY=/etc/valkoris/valuekey
NAGIOS_CFG=/etc/nagios-plugins/config/valkoris.cfg
NAGIOS=/usr/sbin/nagios4
ICINGA=/usr/sbin/icinga2
EXPORTER=/usr/bin/prometheus-node-exporter
SQLITE_EXTENSION=$(dpkg -L valkoris 2> /dev/null | grep '/attach_roderadi\.so$')

[ "$(id -u)" = 0 ] || { echo "run as root: the engine drops to its own account"; exit 1; }
tl_need "$PLUGIN" "$NAGIOS" "$ICINGA" "$EXPORTER" systemd-analyze curl sqlite3 \
  valkoris valkoris-encrypt "$NAGIOS_CFG" || exit 1
[ -n "$SQLITE_EXTENSION" ] || { echo "the valkoris package is not installed"; exit 1; }
[ -r "$KEY" ] || { echo "missing prerequisite: the key file $KEY"; exit 1; }
tl_workdir
chmod 755 "$TL_DIR"

# --- Data sources and configuration files ---------------------------------
# The accounts that run checks read the key through the group valkoris.
if ! id -nG nagios | tr ' ' '\n' | grep -qx valkoris; then
  gpasswd -a nagios valkoris > /dev/null || exit 1
  tl_at_exit gpasswd -d nagios valkoris '> /dev/null'
fi

pg_init || exit 1
pg_client_table SELECT "(1, 'Erster'), (2, 'Zweiter'), (3, 'Dritter')" || exit 1

tl_demo_database meridolan.db || exit 1
chmod 644 meridolan.db

# ini_section FILE NAME: the section NAME of an ini file, without comments.
ini_section() {
  awk -v name="[$1]" '/^\[/ { on = ($0 == name) } on && !/^[;#]/ && NF' "$2"
}
mkdir odbc
{
  printf '[PostgreSQL Unicode]\nDriver=%s\n' "$(tl_odbc_driver 'PostgreSQL Unicode')" &&
    ini_section 'PostgreSQL Unicode' "$EXAMPLES/odbcinst.ini" | tail -n +2 &&
    printf '[SQLite3]\nDriver=%s\n' "$(tl_odbc_driver SQLite3)"
} > odbc/odbcinst.ini || exit 1
{
  ini_section MERIDOLAN "$EXAMPLES/odbc.ini" | sed "s|^Servername .*|Servername = $PG/sock|"
  ini_section MERIDOLAN_SQLITE "$EXAMPLES/odbc.ini" | sed "s|^Database .*|Database = $TL_DIR/meridolan.db|"
} > odbc/odbc.ini
chmod -R a+rX odbc
export ODBCSYSINI=$TL_DIR/odbc ODBCINI=$TL_DIR/odbc/odbc.ini
tl_check "the shipped PostgreSQL entry bounds the connect and turns psqlODBC's log off" \
  grep -q 'connect_timeout=3' odbc/odbc.ini
grep -q '^CommLog *= *0' odbc/odbcinst.ini || tl_fail "the shipped odbcinst.ini sets CommLog = 0" "$(cat odbc/odbcinst.ini)"

# config FILE DSN LOGIN PASS: a configuration file written with the
# installed key, group valkoris, mode 0640.
config() {
  {
    printf '%s' "$2" | valkoris-encrypt -r MERIDOLAN 12 DATABASE &&
      printf '%s' "$3" | valkoris-encrypt -r MERIDOLAN 12 LOGIN &&
      printf '%s' "$4" | valkoris-encrypt -r MERIDOLAN 12 PASS
  } > "$1" && chgrp valkoris "$1" && chmod 640 "$1"
}
config sqlite.ini MERIDOLAN_SQLITE demo demo || exit 1
config pg.ini MERIDOLAN vkcheck geheim-42 || exit 1
touch log-marker
tl_lap "data sources (PostgreSQL server started)"

# --- Nagios 4 -------------------------------------------------------------
engine=$TL_DIR/nagios
mkdir -p "$engine/var/checkresults"
# The engine's own settings: everything in its folder, checks only when
# forced through the command file, status.dat written every second. The
# command definitions come from the folder that Debian's nagios4 reads them
# from, with those of any monitoring plug-ins installed there.
cat > "$engine/nagios.cfg" << EOF
log_file=$engine/var/nagios.log
cfg_file=$engine/objects.cfg
cfg_dir=$(dirname "$NAGIOS_CFG")
resource_file=$engine/resource.cfg
object_cache_file=$engine/var/objects.cache
precached_object_file=$engine/var/objects.precache
status_file=$engine/var/status.dat
status_update_interval=1
state_retention_file=$engine/var/retention.dat
retain_state_information=0
nagios_user=nagios
nagios_group=nagios
check_external_commands=1
command_file=$engine/var/nagios.cmd
query_socket=$engine/var/nagios.qh
lock_file=$engine/var/nagios.lock
temp_file=$engine/var/nagios.tmp
temp_path=$engine/var
check_result_path=$engine/var/checkresults
check_result_reaper_frequency=1
interval_length=1
execute_host_checks=0
enable_notifications=0
enable_flap_detection=0
use_syslog=0
log_rotation_method=n
service_check_timeout=30
illegal_macro_output_chars=\`~\$&|'"<>
EOF
printf '$USER1$=%s\n' "$(dirname "$PLUGIN")" > "$engine/resource.cfg"
service() {
  cat << EOF
define service {
    host_name               localhost
    service_description     $1
    check_command           check_valkoris!$2!-w 2 -c 5
    max_check_attempts      1
    check_interval          3600
    retry_interval          3600
    check_period            24x7
    contacts                nobody
    notification_period     24x7
    notification_interval   0
}
EOF
}
{
  cat << 'EOF'
define timeperiod {
    timeperiod_name 24x7
    alias           always
    monday          00:00-24:00
    tuesday         00:00-24:00
    wednesday       00:00-24:00
    thursday        00:00-24:00
    friday          00:00-24:00
    saturday        00:00-24:00
    sunday          00:00-24:00
}
define command {
    command_name    notify-none
    command_line    /bin/true
}
define contact {
    contact_name                    nobody
    host_notifications_enabled      0
    service_notifications_enabled   0
    host_notification_period        24x7
    service_notification_period     24x7
    host_notification_options       n
    service_notification_options    n
    host_notification_commands      notify-none
    service_notification_commands   notify-none
}
define host {
    host_name               localhost
    address                 127.0.0.1
    max_check_attempts      1
    check_period            24x7
    contacts                nobody
    notification_period     24x7
}
EOF
  service "SQLite demo" "$TL_DIR/sqlite.ini"
  service "PostgreSQL" "$TL_DIR/pg.ini"
} > "$engine/objects.cfg"
chown -R nagios: "$engine/var"

if "$NAGIOS" -v "$engine/nagios.cfg" > "$engine/verify.log" 2>&1 &&
  grep -q '^Total Warnings: 0$' "$engine/verify.log"; then
  tl_ok "Nagios 4 accepts the installed command definition without a warning"
else
  tl_fail "Nagios 4 accepts the installed command definition" "$(grep -E 'Error|Warning' "$engine/verify.log")"
fi

"$NAGIOS" "$engine/nagios.cfg" > "$engine/engine.out" 2>&1 &
nagios_pid=$!
tl_at_exit "kill $nagios_pid 2> /dev/null; wait $nagios_pid 2> /dev/null"
tl_wait_for 10 test -p "$engine/var/nagios.cmd" || { cat "$engine/engine.out"; exit 1; }

# field SERVICE NAME: the field NAME of SERVICE's block in status.dat.
field() {
  awk -v svc="$1" -v key="$2" '
    /^servicestatus \{/ { inside = 1; found = 0; value = ""; next }
    inside && /^\t\}/ { if (found) { print value; exit } inside = 0; next }
    inside {
      line = $0; sub(/^\t/, "", line)
      k = line; sub(/=.*/, "", k)
      v = substr(line, length(k) + 2)
      if (k == "service_description" && v == svc) found = 1
      if (k == key) value = v
    }' "$engine/var/status.dat" 2> /dev/null
}
force() {
  local now
  now=$(date +%s)
  printf '[%s] SCHEDULE_FORCED_SVC_CHECK;localhost;%s;%s\n' "$now" "$1" "$now" |
    timeout 5 tee "$engine/var/nagios.cmd" > /dev/null
}
# checked SERVICE STATE: the engine has recorded a hard STATE for SERVICE.
checked() {
  [ "$(field "$1" has_been_checked)" = 1 ] && [ "$(field "$1" current_state)" = "$2" ] &&
    [ "$(field "$1" state_type)" = 1 ]
}
# expect_state NAME SERVICE STATE OUTPUT-REGEX PERFDATA-REGEX
expect_state() {
  local name=$1 svc=$2 state=$3 output perfdata
  if ! tl_wait_for 15 checked "$svc" "$state"; then
    tl_fail "$name" "state $(field "$svc" current_state), output: $(field "$svc" plugin_output)"
    return
  fi
  output=$(field "$svc" plugin_output)
  perfdata=$(field "$svc" performance_data)
  if [[ $output =~ $4 ]] && [[ $perfdata =~ $5 ]]; then
    tl_ok "$name: $output | $perfdata"
  else
    tl_fail "$name" "output: $output" "performance data: $perfdata"
  fi
}

force "SQLite demo"
force "PostgreSQL"
expect_state "Nagios records OK with the client count for the SQLite data source" \
  "SQLite demo" 0 '^VALKORIS OK - .*4' "clients'?=4(;|$| )"
expect_state "Nagios records OK for the running PostgreSQL server" \
  PostgreSQL 0 '^VALKORIS OK - .*3' "clients'?=3(;|$| )"

pg_stop
force "PostgreSQL"
expect_state "Nagios records CRITICAL with the driver's message once the server is stopped" \
  PostgreSQL 2 '^VALKORIS CRITICAL - .*(No such file or directory|Connection refused)' ''
if grep -q '^\[[0-9]*\] SERVICE ALERT: localhost;PostgreSQL;CRITICAL;HARD;1;VALKORIS CRITICAL' \
  "$engine/var/nagios.log"; then
  tl_ok "the engine's log has the alert for the change to CRITICAL"
else
  tl_fail "the engine's log has the alert for the change to CRITICAL" "$(grep 'SERVICE ALERT' "$engine/var/nagios.log")"
fi
[ "$(field "SQLite demo" current_state)" = 0 ] || tl_fail "the SQLite service stays OK"
kill "$nagios_pid" 2> /dev/null
wait "$nagios_pid" 2> /dev/null
tl_lap "Nagios 4 (start, four checks, stop)"

logs=$(find /tmp -maxdepth 1 -name 'psqlodbc_*' -newer log-marker 2> /dev/null)
if [ -z "$logs" ]; then
  tl_ok "with the shipped driver settings the checks leave no psqlODBC log in /tmp"
else
  tl_fail "the checks leave no psqlODBC log in /tmp" "$logs"
  rm -f $logs
fi

# --- Icinga 2 ---------------------------------------------------------------
# The package's CheckCommand, linked where include <plugins-contrib> finds
# it, and the example's service that uses it.
ICINGA_COMMAND=/usr/share/icinga2/include/plugins-contrib.d/valkoris.conf
if [ "$(readlink "$ICINGA_COMMAND")" = /usr/share/valkoris/icinga2/valkoris.conf ]; then
  tl_ok "the installation linked the CheckCommand into Icinga 2's plugins-contrib.d"
else
  tl_fail "the installation linked the CheckCommand into plugins-contrib.d" "$(ls -l "$ICINGA_COMMAND" 2>&1)"
fi
icinga=$TL_DIR/icinga2
mkdir -p "$icinga"/{data,log,cache,spool,run}
cat > "$icinga/icinga2.conf" << EOF
const PluginDir = "$(dirname "$PLUGIN")"
include <itl>
include "$ICINGA_COMMAND"
include "$EXAMPLES/icinga2/valkoris.conf"
object Host "localhost" { check_command = "dummy" }
object Host "db1" { check_command = "dummy" }
object Service "MERIDOLAN databases" {
  host_name = "localhost"
  check_command = "valkoris"
  vars.valkoris_file = [ "$TL_DIR/sqlite.ini", "$TL_DIR/pg.ini" ]
  vars.valkoris_warning = 2
  vars.valkoris_critical = 5
}
EOF
if "$ICINGA" daemon -C -c "$icinga/icinga2.conf" -DConfigDir="$icinga" -DDataDir="$icinga/data" \
  -DLogDir="$icinga/log" -DCacheDir="$icinga/cache" -DSpoolDir="$icinga/spool" \
  -DInitRunDir="$icinga/run" -DRunAsUser=root -DRunAsGroup=root > "$icinga/validate.log" 2>&1 &&
  ! grep -qE '/(warning|critical)/' "$icinga/validate.log"; then
  tl_ok "Icinga 2 validates the shipped CheckCommand and the example's services"
else
  tl_fail "Icinga 2 validates the shipped CheckCommand" "$(grep -E 'warning|critical' "$icinga/validate.log")"
fi
tl_lap "Icinga 2 (configuration check)"

# --- node_exporter textfile collector --------------------------------------
textfile=$TL_DIR/textfile
mkdir "$textfile"
# The shipped unit's command, with this test's configuration file and
# collector folder.
command=$(sed -n 's/^ExecStart=//p' "$EXAMPLES/systemd/valkoris-textfile.service")
command=${command//\/opt\/meridolan\/MERIDOLAN.INI/$TL_DIR/sqlite.ini}
command=${command//\/var\/lib\/prometheus\/node-exporter/$textfile}
# shellcheck disable=SC2086
$command > textfile.out 2>&1
status=$?
if [ "$status" -eq 0 ] && [ -s "$textfile/valkoris.prom" ] &&
  [ "$(find "$textfile" -mindepth 1 | wc -l)" -eq 1 ]; then
  tl_ok "the shipped textfile command writes valkoris.prom and no other file, and ends 0"
else
  tl_fail "the shipped textfile command writes valkoris.prom" "status $status: $(cat textfile.out)" \
    "$(ls -l "$textfile")"
fi

# Debian's node_exporter runs as prometheus: the file must be readable by it.
exporter_up() { curl -sf "http://127.0.0.1:$port/metrics" > /dev/null; }
for _ in 1 2 3 4 5; do
  port=$((20000 + RANDOM % 20000))
  runuser -u prometheus -- "$EXPORTER" --web.listen-address="127.0.0.1:$port" \
    --collector.disable-defaults --collector.textfile \
    --collector.textfile.directory="$textfile" > exporter.log 2>&1 &
  exporter_pid=$!
  tl_at_exit "kill $exporter_pid 2> /dev/null; wait $exporter_pid 2> /dev/null"
  tl_wait_for 5 exporter_up && break
  kill "$exporter_pid" 2> /dev/null
  exporter_pid=
done
if [ -z "$exporter_pid" ]; then
  tl_fail "node_exporter serves its metrics on a loopback port" "$(cat exporter.log)"
else
  curl -sf "http://127.0.0.1:$port/metrics" > scraped.txt
  if grep -qx 'node_textfile_scrape_error 0' scraped.txt &&
    grep -qF "node_textfile_mtime_seconds{file=\"$textfile/valkoris.prom\"}" scraped.txt; then
    tl_ok "node_exporter parses valkoris.prom without an error"
  else
    tl_fail "node_exporter parses valkoris.prom without an error" \
      "$(grep '^node_textfile' scraped.txt)" "$(tail -n 5 exporter.log)"
  fi
  if grep -qE '^# TYPE valkoris_[a-z_]+ gauge$' scraped.txt &&
    grep -qE '^valkoris_[a-z_]*client[a-z_]*(\{[^}]*\})? 4$' scraped.txt; then
    tl_ok "the scrape has the valkoris_ gauges with the client count: $(grep -c '^valkoris_' scraped.txt) samples"
  else
    tl_fail "the scrape has the valkoris_ gauges with the client count" "$(grep valkoris scraped.txt)"
  fi
  kill "$exporter_pid" 2> /dev/null
  wait "$exporter_pid" 2> /dev/null
fi
tl_lap "node_exporter (check, start, scrape)"

# --- systemd units ----------------------------------------------------------
mkdir units
cp "$EXAMPLES"/systemd/*.service "$EXAMPLES"/systemd/*.timer units/
# The installed template units, as one configuration file's instance.
instance=$(systemd-escape --path /opt/meridolan/MERIDOLAN.INI)
for kind in service timer; do
  ln -s /lib/systemd/system/valkoris-textfile@.$kind "units/valkoris-textfile@$instance.$kind"
done
# The units' Documentation= pages are looked up too.
if (cd units && systemd-analyze verify --man=yes ./*.service ./*.timer) > verify.out 2>&1 &&
  [ ! -s verify.out ]; then
  tl_ok "systemd-analyze verify --man=yes accepts the $(ls units | wc -l) shipped units"
else
  tl_fail "systemd-analyze verify accepts the shipped units" "$(cat verify.out)"
fi
tl_lap "systemd-analyze verify"

tl_finish
