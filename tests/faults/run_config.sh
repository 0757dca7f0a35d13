#!/usr/bin/env bash
# The configuration file cannot be read: no permission, a folder that may
# not be searched, and a file that could be opened at first but is gone,
# replaced or closed to the account by the time the values are looked up.
# Usage: run_config.sh VALKORIS VALKORIS_ENCRYPT FAULT_SHIM
set -u
HERE=$(cd "$(dirname "$0")" && pwd)
. "$HERE/../lib/testlib.sh"
. "$HERE/faults_lib.sh"
fl_init "$1" "$2" "$3"

missing='ERROR: MERIDOLAN.INI existiert nicht'

# The data source exists, but its driver does not: a run that got its
# values says "Can't open lib", one whose lookups found nothing has no data
# source name to look for (IM002).
cat > odbc/odbcinst.ini << 'EOF_INI'
[No Driver]
Driver=/nonexistent/libvkdriver.so
EOF_INI
printf '[VK]\nDriver=No Driver\n' > odbc/odbc.ini
got_values='^Connect Error: SQLCode: 0 sqlState: 01000 Msg: \[unixODBC\]\[Driver Manager\]Can'"'"'t open lib '"'"'/nonexistent/libvkdriver.so'"'"' : file not found'$'\n''Connect Error: -1$'
no_values='^Connect Error: SQLCode: 0 sqlState: IM002 Msg: \[unixODBC\]\[Driver Manager\]Data source name not found[[:print:]]*'$'\n''Connect Error: -1$'

fresh_config() {
  rm -rf conf
  mkdir conf
  tl_config "$FL_ENCRYPT" conf/MERIDOLAN.INI VK vkuser vkpass
  [ "$(id -u)" = 0 ] && chown -R "$FL_RUNNER" conf valuekey
}

fresh_config
fl_run --as "$FL_RUNNER" -- conf/MERIDOLAN.INI
tl_expect_match "readable: the values are found" 99 "$got_values"

fresh_config
chmod 000 conf/MERIDOLAN.INI
fl_run --as "$FL_RUNNER" -- conf/MERIDOLAN.INI
tl_expect_text "no read permission" 97 "$missing"
fl_expect_err "no read permission" ""

fresh_config
chmod 000 conf
fl_run --as "$FL_RUNNER" -- conf/MERIDOLAN.INI
tl_expect_text "folder may not be searched" 97 "$missing"
chmod 755 conf

# The first open succeeds; the key file is read next, and there the file is
# taken away before the three lookups open it again. They find nothing.
while IFS='|' read -r name command check; do
  fresh_config
  fl_run --as "$FL_RUNNER" --fault open:valuekey "$command" -- conf/MERIDOLAN.INI
  tl_expect_match "$name after the first open" 99 "$no_values"
  fl_expect_err "$name after the first open" ""
  eval "$check" || tl_fail "$name after the first open: the fault was made" "$(ls -l conf)"
done << 'CASES'
removed|rm conf/MERIDOLAN.INI|[ ! -e conf/MERIDOLAN.INI ]
replaced by a folder|rm conf/MERIDOLAN.INI && mkdir conf/MERIDOLAN.INI|[ -d conf/MERIDOLAN.INI ]
read permission withdrawn|chmod 000 conf/MERIDOLAN.INI|[ "$(stat -c %a conf/MERIDOLAN.INI)" = 0 ]
emptied|: > conf/MERIDOLAN.INI|[ ! -s conf/MERIDOLAN.INI ]
CASES

tl_finish
