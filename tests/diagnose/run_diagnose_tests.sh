#!/usr/bin/env bash
# valkoris-diagnose over one table of cases: the configuration and key files
# a new administrator gets wrong, data sources the driver manager does not
# find, a driver library that is missing, and connections through the
# project's test ODBC driver and a PostgreSQL server of the script's own.
# Each case names the exit status and patterns (extended regular
# expressions) that lines of the output must match; a pattern that starts
# with ! must match no line. No output ever holds a password.
# Usage: run_diagnose_tests.sh VALKORIS_DIAGNOSE VALKORIS_ENCRYPT TEST_ODBC_DRIVER
set -u
HERE=$(cd "$(dirname "$0")" && pwd)
. "$HERE/../lib/testlib.sh"
. "$HERE/../lib/pg_server.sh"

DIAGNOSE=$1
ENCRYPT=$2
TEST_DRIVER=$3
PASSWORD=Sekret-991
PG_PASSWORD=geheim-42
CUT=Sup3rSecretP9

tl_workdir valkoris-diagnose
pg_check || exit 1

# --- Fixtures -------------------------------------------------------------
tl_key OTHERKEY wrongkey || exit 1
tl_key TESTKEY valuekey || exit 1

# config FILE DSN [LOGIN PASS]: the three records, mode 0600.
config() {
  tl_config "$ENCRYPT" "$1" "$2" "${3:-alice}" "${4:-$PASSWORD}" && chmod 600 "$1"
}
config good.ini TESTDSN || exit 1
config misspelt.ini TESTDNS || exit 1
config elsewhere.ini VK_ELSEWHERE || exit 1
config caught.ini VK_CAUGHT || exit 1
config nolib.ini VK_NOLIB || exit 1
config refused.ini VK_REFUSED || exit 1
config hang.ini VK_HANG || exit 1
config timeout.ini VK_TIMEOUT || exit 1
config crash.ini VK_CRASH || exit 1
config daemon.ini VK_DAEMON || exit 1
config pg.ini VK_PG vkcheck "$PG_PASSWORD" || exit 1
config short.ini VK_SHORT alice ab || exit 1
config cut.ini VK_CUT alice "$CUT" || exit 1
sed 's/$/\r/' good.ini > crlf.ini
sed '3s/$/\r/' good.ini > mixed.ini
# The DATABASE record with client number 0, or with a header line without
# its second ";": then it is taken for every key.
sed '1,2s/^12;/0;/' good.ini > client0.ini
sed '1s/.*/12;MERIDOLAN/' good.ini > nosection.ini
# A header line longer than its room: its rest is read as the entry line.
{ printf '12;MERIDOLAN;%0250d\n' 0 | tr 0 x; sed 1d good.ini; } > longline.ini
# A zero byte behind the last value, then a Ctrl-Z and bytes after it.
{ head -n 5 good.ini; printf '%s\0\n' "$(sed -n 6p good.ini)"; printf '\032junk\n'; } > ctrlz.ini
cp good.ini loose.ini && chmod 666 loose.ini
chmod 600 crlf.ini mixed.ini client0.ini nosection.ini longline.ini ctrlz.ini
cp valuekey readable.key && chmod 644 readable.key
# Files an editor saved with a byte-order mark or as UTF-16.
{ printf '\357\273\277'; cat valuekey; } > marked.key && chmod 600 marked.key
{ printf '\357\273\277'; cat good.ini; } > marked.ini
iconv -f ASCII -t UTF-16LE good.ini > utf16.ini
chmod 600 marked.ini utf16.ini
cp valuekey groupwrite.key && chmod 620 groupwrite.key
mkdir folder.ini

# The ODBC configuration: the test driver's data sources, each with its own
# plan (plan.DSN), a driver whose library is missing, and files that this
# environment does not select: one with a data source, one with [Default].
tl_odbc_init odbc || exit 1
tl_odbc_register ValkorisTestDriver "$TEST_DRIVER" || exit 1
tl_odbc_register VkMissingDriver "$TL_DIR/nowhere/libvkmissing.so" || exit 1
for dsn in TESTDSN VK_REFUSED VK_HANG VK_TIMEOUT VK_CRASH VK_DAEMON VK_SHORT VK_CUT; do
  tl_data_source "$dsn" ValkorisTestDriver || exit 1
done
tl_data_source VK_NOLIB VkMissingDriver || exit 1
mkdir other && printf '[VK_ELSEWHERE]\nDriver=ValkorisTestDriver\n' > other/odbc.ini
printf '[Default]\nDriver=ValkorisTestDriver\n' > other/default.ini
{ printf '\376\377'; printf '[TESTDSN]\nDriver=ValkorisTestDriver\n' | iconv -f ASCII -t UTF-16BE; } > other/utf16.ini
# A section without a Driver entry is no data source.
tl_ini_section "$ODBCINI" VK_NODRIVER Description=no driver
# Logs that write secrets: the data source's CommLog, the driver's Debug
# default (its CommLog default is overruled by the data source).
tl_ini_section "$ODBCSYSINI/odbcinst.ini" VkLoggingDriver "Driver=$TEST_DRIVER" CommLog=0 Debug=1
tl_data_source VK_LOGS VkLoggingDriver CommLog=1 || exit 1
config logs.ini VK_LOGS || exit 1
# The driver manager's tracing, in a driver list of its own.
mkdir traced && { printf '[ODBC]\nTrace=Yes\nTraceFile=%s/sql.log\n\n' "$TL_DIR"; cat odbc/odbcinst.ini; } > traced/odbcinst.ini
# The driver manager's files as FIFOs: nothing may wait on them.
mkdir fifohome && mkfifo fifohome/.odbcinst.ini fifo.odbc.ini
export VALKORIS_TESTDRV_PLAN=$TL_DIR/plan VALKORIS_TESTDRV_LOG=$TL_DIR/driver.log
printf 'count=7\n' > plan
printf 'connect=error\nconnect_msg=[testdrv] first\nconnect_msg2=[testdrv] second\nconnect_state3=08004\nconnect_msg3=[testdrv] third\n' > plan.VK_REFUSED
printf 'connect_delay=hang\n' > plan.VK_HANG
printf 'connect_delay=hang\nhonor_timeouts=yes\n' > plan.VK_TIMEOUT
printf 'connect=crash\n' > plan.VK_CRASH
printf 'connect_fork=hang\nfork_session=yes\nconnect_delay=hang\n' > plan.VK_DAEMON
printf 'connect=error\nconnect_msg=password ab is wrong\nconnect_msg2=[testdrv] second\n' > plan.VK_SHORT

pg_init || exit 1
# With the connect bound that the README recommends: psqlODBC refuses a
# login timeout beside it, so none is given.
pg_data_source VK_PG Pqopt=connect_timeout=3 || exit 1
# Without a server name psqlODBC takes libpq's default socket.
tl_data_source VK_PGLOCAL "$TL_PG_DRIVER" Database=meridolan || exit 1
config pglocal.ini VK_PGLOCAL || exit 1
# MariaDB's driver takes localhost, through the socket named, if any.
tl_data_source VK_MYLOCAL "$TL_MARIADB_DRIVER" "Socket=$TL_DIR/my.sock" || exit 1
config mylocal.ini VK_MYLOCAL || exit 1

# --- The table --------------------------------------------------------------
# case NAME STATUS RUN ARGS PATTERN...: RUN is put before the program (words:
# "-" for nothing), ARGS are its arguments (words).
case_run() {
  local name=$1 status=$2 run=$3 args=$4
  shift 4
  [ "$run" = - ] && run=
  # The report's children are not for memcheck: no wrapper.
  # shellcheck disable=SC2086
  TL_WRAP='' tl_run $run "$DIAGNOSE" $args
  tl_expect_lines "$name" "$status" "$@"
}
TL_SECRETS=("$PASSWORD" "$PG_PASSWORD" "$CUT" TESTKEY OTHERKEY)

K="-k valuekey"
case_run "good file, connect and count" 0 - "good.ini $K --connect" \
  '^  OK: the data source "TESTDSN" is defined in the user file' \
  '^  OK: the driver library loads' \
  '^  OK: connected in' '^  OK: counted 7 clients' '^    PASS value: 10 bytes \(never shown\)' \
  '!^  (WARNING|PROBLEM):'
case_run "wrong key" 2 - "good.ini -k wrongkey --connect" \
  '^  PROBLEM: DATABASE holds control bytes' '^  PROBLEM: LOGIN holds control bytes' \
  '^    DATABASE value: [0-9]+ bytes: ".*\\x' \
  '^  PROBLEM: the data source ".*" is not defined in the files' \
  '^    record 1: state IM002, native code 0: \[unixODBC\]\[Driver Manager\]Data source name not found'
case_run "misspelt data source" 2 - "misspelt.ini $K" \
  '^  PROBLEM: the data source "TESTDNS" is not defined in the files the driver manager reads for this account: .*/odbc/odbc.ini \(read\)' \
  '^    data sources in .*/odbc/odbc.ini: .*"TESTDSN"' '!^    data sources in .*VK_NODRIVER' \
  '^    sections without a Driver entry in .*/odbc/odbc.ini \(no data source: .*\): "VK_NODRIVER"$'
case_run "data source only in another ODBC environment" 2 "env -u ODBCINI" "elsewhere.ini $K" \
  '^    ODBCINI: not set' '^    data sources, user file: .*/\.odbc\.ini \(' \
  '^  PROBLEM: the data source "VK_ELSEWHERE" is not defined' \
  "^    a data source in another account's ~/.odbc.ini"
case_run "data source that only [Default] catches" 1 "env ODBCINI=$TL_DIR/other/default.ini" "caught.ini $K --connect" \
  '^  WARNING: the data source "VK_CAUGHT" is not defined; only the \[Default\] data source of .*/other/default.ini catches it, with the driver "ValkorisTestDriver"' \
  '^  OK: the driver library loads' '^  OK: counted 7 clients'
case_run "missing driver library" 2 - "nolib.ini $K --connect" \
  '^  OK: the driver "VkMissingDriver" is registered, its library: .*/nowhere/libvkmissing.so' \
  '^  PROBLEM: the driver library does not load: .*libvkmissing.so: cannot open shared object file' \
  "^    record 1: state 01000, native code 0: .*Can't open lib"
# DATABASE and LOGIN from the record of PASS: the password would be the
# data source name and the user name.
case_run "record with client number 0" 2 - "client0.ini $K --connect" \
  '^  WARNING: the record at lines 1-2 is taken for any key: its key is DATABASE; its client number is 0' \
  '^    LOGIN: the record at lines 1-2 ' '^    PASS: the record at lines 1-2 ' \
  '^    DATABASE value: 7 bytes, not shown: it comes from the record of PASS' '!TESTDSN' \
  '^  PROBLEM: DATABASE and LOGIN come from the record of PASS at lines 1-2, which is taken for every key' \
  '^    to fix it, give line 2, the entry line of that record, a client number other than 0$' \
  '^    the data source is not looked up: its name would be the password' '^    not tried: the password would be sent'
case_run "header line without a section" 2 - "nosection.ini $K" \
  '^  WARNING: the record at lines 1-2 is taken for any key: its key is DATABASE; its section is empty' \
  '^  PROBLEM: DATABASE and LOGIN come from the record of PASS at lines 1-2' \
  '^    to fix it, give line 1, the header line of that record, a section between its first two ";"'
case_run "long line shifts the pairing" 2 - "longline.ini $K" \
  "^  WARNING: line 1 of the file \(read as lines 1 and 2\) is longer than a header line's 199 characters" \
  '^  WARNING: the record at lines 1-2 is taken for any key: its client number is 0' \
  '^    read: 3 records in 7 lines'
case_run "CR LF line endings" 0 - "crlf.ini $K" '^    line endings: CR LF \(6 lines\)'
case_run "mixed line endings" 1 - "mixed.ini $K" \
  '^  WARNING: mixed line endings: 5 lines end with LF, 1 with CR LF \(the first CR LF at line 3\)'
case_run "zero byte and Ctrl-Z" 1 - "ctrlz.ini $K" \
  '^  WARNING: zero bytes in line 6: the lookup ends' \
  '^  WARNING: a Ctrl-Z \(0x1A\) in line 7, at byte 139, ends the file: the 5 bytes after it are never read' \
  '^    PASS value: 10 bytes'
case_run "configuration file others may write" 2 - "loose.ini $K" \
  '^  PROBLEM: others may write it \(mode 0666\)' '^  WARNING: others may read it \(mode 0666\)'
case_run "key file others may read" 2 - "good.ini -k readable.key" \
  '^  PROBLEM: others may read it \(mode 0644\): valkoris stops with status 97' \
  '^    DATABASE value: not decrypted' '^    the data source is not looked up'
case_run "key file its group may write" 2 - "good.ini -k groupwrite.key" \
  '^  PROBLEM: its group may write it \(mode 0620\)'
case_run "missing configuration file" 2 - "missing.ini $K" \
  '^  PROBLEM: the file cannot be opened: it does not exist.*; the system says: No such file or directory$' \
  '^5\. Connection and count'
case_run "configuration file is a folder" 2 - "folder.ini $K" \
  '^  PROBLEM: the file cannot be opened: it is not a regular file'
case_run "configuration file is the key file" 2 - "valuekey $K" \
  '^  PROBLEM: the configuration file is the key file valuekey \(the same device and inode\): nothing of it is read' \
  '^    not looked up: the configuration file is the key file' '!^    read:'
case_run "configuration file with a byte-order mark" 1 - "marked.ini $K" \
  '^  WARNING: the file begins with a UTF-8 byte-order mark \(EF BB BF\): the lookup reads it as'
case_run "UTF-16 configuration file" 2 - "utf16.ini $K" \
  '^  WARNING: the file is UTF-16, little-endian: the lookup reads single bytes' '!zero bytes'
case_run "key file with a byte-order mark" 2 - "good.ini -k marked.key" \
  '^  WARNING: the key begins with a UTF-8 byte-order mark \(EF BB BF\), which is part of the key: values written with a copy of the key without it will not decrypt$'
case_run "UTF-16 data source file" 1 "env ODBCINI=$TL_DIR/other/utf16.ini" "good.ini $K" \
  '^  WARNING: the user data source file .*/other/utf16.ini is UTF-16, big-endian: the driver manager reads no section of it'
# Each ends at once, with what it found.
start=$SECONDS
case_run "user driver list is a FIFO" 2 "timeout 20 env HOME=$TL_DIR/fifohome" "good.ini $K" \
  '^  PROBLEM: the user driver list .*/fifohome/\.odbcinst\.ini is a FIFO: the driver manager would wait on it' \
  '^    the driver "ValkorisTestDriver" is not looked up: the driver lists are not read' \
  '^Result: 1 problem,'
case_run "user data source file is a FIFO" 2 "timeout 20 env ODBCINI=$TL_DIR/fifo.odbc.ini" "good.ini $K --connect" \
  '^    not tried: the driver manager would wait on a file it reads' \
  '^  PROBLEM: the user data source file .*/fifo\.odbc\.ini is a FIFO' '^Result: 1 problem,'
[ $((SECONDS - start)) -le 5 ] && tl_pass || tl_fail "the FIFOs are not waited on" "took $((SECONDS - start)) s"
case_run "logs that write secrets" 1 - "logs.ini $K" \
  '^  WARNING: CommLog=1 in the data source: the driver writes its communication.*; switch it off in the driver.s entry, which psqlODBC reads too: the line CommLog=0 in the section \[VkLoggingDriver\] of the driver list .*/odbcinst\.ini, and the same line in the data source$' \
  "^  WARNING: Debug=1 in the driver's defaults in the driver lists: .*: the line Debug=0 in the section \\[VkLoggingDriver\\] of the driver list .*/odbcinst\\.ini$"
case_run "driver manager tracing" 1 "env ODBCSYSINI=$TL_DIR/traced" "good.ini $K" \
  "^  WARNING: the driver manager traces every call \(Trace=Yes in the \[ODBC\] section of the driver lists\): the trace file $TL_DIR/sql.log receives"
if [ "$(id -u)" = 0 ]; then
  chmod 755 "$TL_DIR"
  case_run "files this account may not read" 2 "runuser -u nobody --" "good.ini $K" \
    '^  PROBLEM: the file cannot be opened: this account may not read it.*; the system says: Permission denied$' \
    '^  PROBLEM: the key file cannot be read: this account may not read it.*; the system says: Permission denied$' \
    '!group database'
  # The group database lists nobody in the files' group, but the process
  # was started without it (a service not restarted since the account
  # joined the group). The group file is changed in a mount namespace of
  # its own.
  { cat /etc/group; echo "vkreaders:x:4242:nobody"; } > group
  cp good.ini grouped.ini && cp valuekey grouped.key && chgrp 4242 grouped.ini grouped.key &&
    chmod 640 grouped.ini grouped.key
  printf '#!/bin/sh
mount --bind %s/group /etc/group && exec setpriv --reuid=nobody --regid=nogroup --clear-groups "$@"
' "$TL_DIR" > groupless
  chmod 755 groupless
  case_run "group not held by the running process" 2 "unshare -m $TL_DIR/groupless" "grouped.ini -k grouped.key" \
    '^    the group database lists nobody in the file.s group vkreaders \(gid 4242\), which may read it, but this process does not hold that group: .*restart the service' \
    '^  PROBLEM: the key file cannot be read: this account may not read it'
fi
case_run "no arguments" 2 - "" '^usage: valkoris-diagnose FILE'
case_run "version" 0 - "--version" '^valkoris-diagnose [0-9]+\.[0-9]+\.[0-9]+$'
case_run "help lists every option" 0 - "--help" '^usage: valkoris-diagnose FILE' \
  '^ -k KEYFILE +the key file \(default ' '^ --connect ' '^ -t SECONDS ' '^ -h, --help ' \
  '^ -V, --version ' '^Exit status: 0 nothing found'
# Arguments refused: each option whole and in full, one file, seconds
# above 0.
while IFS='|' read -r args message; do
  case_run "refused: $args" 2 - "$args" "^valkoris-diagnose: $message" '^usage: valkoris-diagnose FILE'
done << 'EOF'
--conn good.ini|unknown option: --conn$
good.ini --connect=yes|unknown option: --connect=yes$
-kvaluekey good.ini|unknown option: -kvaluekey$
-hV|unknown option: -hV$
good.ini other.ini|only one configuration file: other.ini$
good.ini -t 0|-t must be above 0 seconds: 0$
good.ini -t 1e3|-t needs a number of seconds: 1e3$
good.ini -t 86401|-t must be at most 86400 seconds: 86401$
good.ini -k|-k needs a key file$
EOF
case_run "connection refused, every record" 2 - "refused.ini $K --connect" \
  '^  PROBLEM: the connection failed after' \
  '^    record 1: state 28000, native code 1045: \[unixODBC\]\[testdrv\] first$' \
  '^    record 2: state 28000, native code 1045: \[unixODBC\]\[testdrv\] second$' \
  '^    record 3: state 08004, native code 1045: \[unixODBC\]\[testdrv\] third$'
# A password too short to be masked takes the message that holds it.
case_run "a short password in a record" 2 - "short.ini $K --connect" \
  "^    record 1: state 28000, native code 1045: the driver's message is withheld: it contains the password, which is too short to be masked$" \
  '^    record 2: state 28000, native code 1045: \[unixODBC\]\[testdrv\] second$' '!is wrong'
tl_cut_password "a password that the driver manager's cut falls in" "$CUT" plan.VK_CUT \
  "$DIAGNOSE" cut.ini $K --connect
start=$SECONDS
case_run "driver that hangs, bounded by -t" 2 - "hang.ini $K --connect -t 2" \
  '^  PROBLEM: the connection attempt did not end within the 2 s of -t \(login timeout 1 s'
[ $((SECONDS - start)) -le 5 ] && tl_pass || tl_fail "the hanging connection ends within -t" "took $((SECONDS - start)) s"
# Killed while it waits for the driver, the report keeps every line found.
case_run "report killed while it connects" 137 "timeout -s KILL 2" "hang.ini $K --connect -t 30" \
  '^  OK: the driver library loads' '^    within 30 s for the connection'
# Nothing the connection's process starts outlives the report, however it
# ends: a driver's helper that left the group and the session is gone a
# second after; the caller's descriptor 3 is open in none of them.
for signal in KILL TERM HUP; do
  tl_leaves_nothing "valkoris-diagnose --connect killed with SIG$signal" "$signal" driver.log \
    "$DIAGNOSE" daemon.ini $K --connect -t 30
done
start=$SECONDS
case_run "a bound in decimals" 2 - "hang.ini $K --connect -t 1.5" \
  '^    within 1\.5 s for the connection' '^  PROBLEM: the connection attempt did not end within the 1\.5 s of -t'
[ $((SECONDS - start)) -le 4 ] && tl_pass || tl_fail "the decimal bound holds" "took $((SECONDS - start)) s"
case_run "login timeout handed to the driver" 2 - "timeout.ini $K --connect -t 3" \
  '^    record 1: state HYT00, native code 0: \[unixODBC\]Timeout expired$'
case_run "driver that crashes" 2 - "crash.ini $K --connect" \
  '^  PROBLEM: the connection attempt ended its process with signal 11, '

# PostgreSQL: a missing table and a missing right give different messages.
pg_admin meridolan -c 'CREATE SCHEMA roderadi; GRANT USAGE ON SCHEMA roderadi TO vkcheck' || exit 1
case_run "PostgreSQL, missing table" 2 - "pg.ini $K --connect" \
  "^  OK: connected in .* \\(no login timeout given: the data source's Pqopt sets connect_timeout\\)$" \
  '^  PROBLEM: the count failed after .* \(the execution failed\): SELECT COUNT\(\*\) FROM RODERADI.KRS112MND; valkoris ends with status 1$' \
  '^    record 1: state 42P01, native code 1: ERROR: relation "roderadi.krs112mnd" does not exist'
pg_admin meridolan -c 'CREATE TABLE roderadi.krs112mnd (mandant integer)' || exit 1
case_run "PostgreSQL, missing right" 2 - "pg.ini $K --connect" \
  '^    record 1: state 42501, native code 1: ERROR: permission denied for table krs112mnd' '!no server name'
case_run "PostgreSQL data source without a server name" 0 - "pglocal.ini $K" \
  "^    no server name \(Servername\) in the data source: psqlODBC connects to the local server through libpq's default Unix socket"
case_run "MariaDB data source without a server name" 0 - "mylocal.ini $K" \
  "^    no server name \(Server\) in the data source: the MariaDB driver connects to localhost through the Unix socket $TL_DIR/my.sock$"

tl_finish
