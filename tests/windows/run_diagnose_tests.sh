#!/usr/bin/env bash
# valkoris-diagnose.exe under Wine over one table of cases: the files an
# administrator gets wrong (a wrong key, a missing file, a shared record,
# access lists that let others at the files, as Wine maps modes to them),
# connections through the project's test ODBC driver (a Linux build's,
# reached through Wine's odbc32, which reads unixODBC's files), a hang
# bounded by -t, and the registry parts: data sources and drivers written
# into the Wine registry here (wine reg add), one only in the 32-bit view,
# driver DLLs that load, do not load or are no driver, and the settings
# that write secrets into logs.
# Each case names the exit status and patterns (extended regular
# expressions) that lines of the output must match; a pattern that starts
# with ! must match no line. No output ever holds a password or key.
# Usage: run_diagnose_tests.sh VALKORIS_DIAGNOSE_LAUNCHER VALKORIS_ENCRYPT TEST_ODBC_DRIVER
# (the encrypt program and the driver of a Linux build).
set -u
DIAGNOSE=$(realpath "$1")
ENCRYPT=$(realpath "$2")
DRIVER=$(realpath "$3")
HERE=$(cd "$(dirname "$0")" && pwd)
. "$HERE/../lib/testlib.sh"
tl_need wine || exit 1
# Each wine below runs through run_wine.sh, which makes a start that Wine
# gave up again.
wine() { bash "$HERE/run_wine.sh" "$@"; }
PASSWORD=Sekret-991

tl_workdir valkoris-diagnose-wine
tl_key OTHERKEY wrongkey || exit 1
tl_key TESTKEY valuekey || exit 1
config() { tl_config "$ENCRYPT" "$1" "$2" alice "$PASSWORD" && chmod 600 "$1"; }
config good.ini VKD_GOOD || exit 1
config hang.ini VKD_HANG || exit 1
config listed.ini VKD_LISTED || exit 1
config only32.ini VKD_ONLY32 || exit 1
config nodll.ini VKD_NODLL || exit 1
config nodriver.ini VKD_NODRIVER || exit 1
config unregistered.ini VKD_UNREGISTERED || exit 1
config logs.ini VKD_LOGS || exit 1
tl_config "$ENCRYPT" short.ini VKD_SHORT alice ab && chmod 600 short.ini || exit 1
CUT=Sup3rSecretP9
tl_config "$ENCRYPT" cut.ini VKD_CUT alice "$CUT" && chmod 600 cut.ini || exit 1
sed '1,2s/^12;/0;/' good.ini > client0.ini
cp good.ini loose.ini && chmod 666 loose.ini
cp valuekey readable.key && chmod 644 readable.key

# unixODBC's files, which Wine's driver manager reads when it connects.
tl_odbc_init || exit 1
tl_odbc_register ValkorisTestDriver "$DRIVER" || exit 1
for dsn in VKD_GOOD VKD_HANG VKD_LISTED VKD_SHORT VKD_CUT; do tl_data_source "$dsn" ValkorisTestDriver || exit 1; done
export VALKORIS_TESTDRV_PLAN=$TL_DIR/plan VALKORIS_TESTDRV_LOG=$TL_DIR/driver.log
printf 'count=7\n' > plan
printf 'connect_delay=hang\n' > plan.VKD_HANG
printf 'connect=error\nconnect_msg=password ab is wrong\nconnect_msg2=[testdrv] second\n' > plan.VKD_SHORT

# The registry, which the report reads: every key made here is removed at
# the end (the prefix is the whole run's).
sources='Software\ODBC\ODBC.INI'
drivers='HKLM\Software\ODBC\ODBCINST.INI'
system32='C:\windows\system32'
reg() { wine reg "$@" > /dev/null 2>&1; }
# dsn HIVE VIEW NAME DRIVER-NAME DLL [VALUE=DATA...]
dsn() {
  local hive=$1 view=$2 name=$3 driver=$4 dll=$5 pair
  shift 5
  reg add "$hive\\$sources\\ODBC Data Sources" /v "$name" /d "$driver" /f "/reg:$view" &&
    reg add "$hive\\$sources\\$name" /v Driver /d "$dll" /f "/reg:$view" || return 1
  for pair in "$@"; do
    reg add "$hive\\$sources\\$name" /v "${pair%%=*}" /d "${pair#*=}" /f "/reg:$view" || return 1
  done
  tl_at_exit "reg delete '$hive\\$sources\\$name' /f /reg:$view; reg delete '$hive\\$sources\\ODBC Data Sources' /v $name /f /reg:$view"
}
# driver NAME DLL [VALUE=DATA...]: in the 64-bit view.
driver() {
  local name=$1 dll=$2 pair
  shift 2
  reg add "$drivers\\$name" /v Driver /d "$dll" /f /reg:64 || return 1
  for pair in "$@"; do
    reg add "$drivers\\$name" /v "${pair%%=*}" /d "${pair#*=}" /f /reg:64 || return 1
  done
  tl_at_exit "reg delete '$drivers\\$name' /f /reg:64"
}
driver VkdDriver "$system32\\odbc32.dll" || exit 1
driver VkdLoggingDriver "$system32\\odbc32.dll" Debug=1 || exit 1
dsn HKCU 64 VKD_GOOD VkdDriver "$system32\\odbc32.dll" || exit 1
dsn HKLM 64 VKD_HANG VkdDriver "$system32\\odbc32.dll" || exit 1
dsn HKLM 32 VKD_ONLY32 VkdDriver "$system32\\odbc32.dll" || exit 1
dsn HKLM 64 VKD_NODLL VkdDriver 'C:\nowhere\vkdmissing.dll' || exit 1
dsn HKCU 64 VKD_NODRIVER VkdDriver "$system32\\kernel32.dll" || exit 1
dsn HKCU 64 VKD_UNREGISTERED VkdNoSuchDriver "$system32\\odbc32.dll" || exit 1
dsn HKCU 64 VKD_LOGS VkdLoggingDriver "$system32\\odbc32.dll" CommLog=1 || exit 1

# --- The table --------------------------------------------------------------
# case_run NAME STATUS ARGS PATTERN...: ARGS are the program's arguments (words).
case_run() {
  local name=$1 status=$2 args=$3
  shift 3
  # shellcheck disable=SC2086
  tl_run "$DIAGNOSE" $args
  tl_expect_lines "$name" "$status" "$@"
}
TL_SECRETS=("$PASSWORD" "$CUT" TESTKEY OTHERKEY)

K="-k valuekey"
D='HKEY_LOCAL_MACHINE\\Software\\ODBC\\ODBC.INI'
case_run "good file, connect and count" 0 "good.ini $K --connect" \
  '^    may read it: ([^E]|E[^v])*$' '^  OK: others may neither read nor write it \(access list\)' \
  '^  OK: a key of 7 bytes is loaded' \
  '^  OK: the data source "VKD_GOOD" is defined among the user data sources \(HKEY_CURRENT_USER\\Software\\ODBC\\ODBC.INI\\VKD_GOOD\), with the driver "VkdDriver"' \
  '^  OK: the driver "VkdDriver" is registered \(HKEY_LOCAL_MACHINE\\Software\\ODBC\\ODBCINST.INI\\VkdDriver\), its DLL: C:\\\\windows\\\\system32\\\\odbc32.dll' \
  '^  OK: the driver DLL loads and exports SQLConnect' \
  '^  OK: connected in' '^  OK: counted 7 clients' '!^  PROBLEM'
case_run "wrong key" 2 "good.ini -k wrongkey --connect" \
  '^  PROBLEM: DATABASE holds control bytes' '^  PROBLEM: LOGIN holds control bytes' \
  '^  PROBLEM: the data source ".*" is (defined neither|not in)' '^  PROBLEM: the connection failed'
case_run "missing configuration file" 2 "missing.ini $K" \
  '^    file: cannot be inspected' '^  PROBLEM: the file cannot be opened: it does not exist.*; the system says: ' \
  '^    not looked up: the configuration file cannot be opened'
case_run "record shared by DATABASE, LOGIN and PASS" 2 "client0.ini $K --connect" \
  '^  PROBLEM: DATABASE and LOGIN come from the record of PASS at lines 1-2' \
  '^    the data source is not looked up: its name would be the password' '^    not tried: the password would be sent'
case_run "configuration file others may write" 2 "loose.ini $K" \
  '^    may write it \(or change its access list\): .*Everyone' \
  '^  PROBLEM: others may write it \(access list\)' '^  WARNING: others may read it \(access list\)'
case_run "key file others may read" 2 "good.ini -k readable.key" \
  '^    may read it: .*Everyone' \
  '^  PROBLEM: others may read it \(access list\): valkoris stops with status 97 \("Schluesseldatei fuer andere lesbar"\)' \
  '^    the data source is not looked up'
case_run "configuration file is the key file" 2 "valuekey $K" \
  '^  PROBLEM: the configuration file is the key file valuekey \(the same volume and file index\)'
case_run "data source only in the 32-bit view" 2 "only32.ini $K" \
  "^  PROBLEM: the data source \"VKD_ONLY32\" is defined only in the 32-bit registry view \($D, made with the 32-bit ODBC administrator\): this 64-bit program does not see it; valkoris ends with status 99" \
  '^    define it as a system data source in the 64-bit ODBC administrator \(odbcad32.exe in %WINDIR%\\System32\)'
case_run "data source the driver manager lists, not in the registry" 1 "listed.ini $K" \
  '^  WARNING: the data source "VKD_LISTED" is not in the registry of the 64-bit view' \
  '^    (user|system) data sources \(the driver manager.s list\): .*"VKD_LISTED"'
case_run "driver DLL that does not load" 2 "nodll.ini $K" \
  '^  OK: the data source "VKD_NODLL" is defined among the system data sources' \
  '^    driver DLL: C:\\\\nowhere\\\\vkdmissing.dll' \
  '^  PROBLEM: the driver DLL does not load: [A-Z].*; valkoris ends with status 99 \(IM003'
case_run "DLL that is no driver" 2 "nodriver.ini $K" \
  '^  PROBLEM: the driver DLL loads but exports no SQLConnect'
case_run "driver not registered" 2 "unregistered.ini $K" \
  '^  PROBLEM: the driver "VkdNoSuchDriver" is not registered'
case_run "CommLog in the data source" 1 "logs.ini $K" \
  '^  WARNING: CommLog=1 in the data source: the driver writes its communication.*: the value CommLog=0 under HKEY_LOCAL_MACHINE\\Software\\ODBC\\ODBCINST\.INI\\VkdLoggingDriver, and the same in the data source$' \
  "^  WARNING: Debug=1 in the driver's defaults in ODBCINST.INI: .*: the value Debug=0 under HKEY_LOCAL_MACHINE\\\\Software\\\\ODBC\\\\ODBCINST\\.INI\\\\VkdLoggingDriver$"

# No password in part: a short one takes the message with it, and a cut
# inside a long one leaves none of it.
case_run "a short password in a record" 2 "short.ini $K --connect" \
  "^    record 1: state 28000, native code 1045: the driver's message is withheld: it contains the password, which is too short to be masked$" \
  '^    record 2: state 28000, native code 1045: \[unixODBC\]\[testdrv\] second$' '!is wrong'
tl_cut_password "a password that the driver manager's cut falls in" "$CUT" plan.VKD_CUT \
  "$DIAGNOSE" cut.ini $K --connect

start=$(date +%s%N)
case_run "driver that hangs, bounded by -t" 2 "hang.ini $K --connect -t 2" \
  '^  PROBLEM: the connection attempt did not end within the 2 s of -t \(login timeout 1 s'
took=$((($(date +%s%N) - start) / 1000000))
[ "$took" -le 3500 ] && tl_ok "the hanging connection ends within -t: $took ms" ||
  tl_fail "the hanging connection ends within -t" "took $took ms"

# The driver manager's tracing, for this account: written last and removed
# at once, as other programs of the run share the prefix.
reg add 'HKCU\Software\ODBC\ODBC.INI\ODBC' /v Trace /d 1 /f /reg:64 &&
  reg add 'HKCU\Software\ODBC\ODBC.INI\ODBC' /v TraceFile /d 'C:\vkd\sql.log' /f /reg:64 || exit 1
case_run "driver manager tracing" 1 "good.ini $K" \
  '^  WARNING: the driver manager traces every call \(Trace=1 in HKEY_CURRENT_USER\\Software\\ODBC\\ODBC.INI\\ODBC\): the trace file C:\\\\vkd\\\\sql.log receives the password'
reg delete 'HKCU\Software\ODBC\ODBC.INI\ODBC' /v Trace /f /reg:64
reg delete 'HKCU\Software\ODBC\ODBC.INI\ODBC' /v TraceFile /f /reg:64

tl_finish
