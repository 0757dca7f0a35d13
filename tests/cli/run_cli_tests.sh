#!/usr/bin/env bash
# The command line of the tool, byte for byte: usage, the debug switch, an
# unopenable configuration file, every key file error, values too long for a
# connection, and the companion's refusals.
# Usage: run_cli_tests.sh VALKORIS VALKORIS_ENCRYPT
set -u
VALKORIS=$(realpath "$1")
ENCRYPT=$(realpath "$2")
HERE=$(cd "$(dirname "$0")" && pwd)
EXPECTED=$HERE/expected
. "$HERE/../lib/testlib.sh"
tl_workdir
# No data source exists for these runs.
export ODBCSYSINI=$TL_DIR ODBCINI=$TL_DIR/odbc.ini
: > odbc.ini
: > odbcinst.ini

banner=$(cat "$EXPECTED/banner.txt"; printf x); banner=${banner%x}
missing='ERROR: MERIDOLAN.INI existiert nicht'

tl_run "$VALKORIS"
cat "$EXPECTED/banner.txt" "$EXPECTED/usage.txt" > both.txt
tl_expect "no argument: banner and usage" 99 both.txt

# An unopenable configuration file, with and without the switch.
while IFS='|' read -r name arg2 arg3 want_banner; do
  args=(/nonexistent/MERIDOLAN.INI)
  [ -n "$arg2" ] && args+=("$arg2")
  [ -n "$arg3" ] && args+=("$arg3")
  tl_run "$VALKORIS" "${args[@]}"
  if [ "$want_banner" = yes ]; then
    { printf '%s' "$banner"; printf '%s' "$missing"; } > want.txt
  else
    printf '%s' "$missing" > want.txt
  fi
  tl_expect "$name" 97 want.txt
done <<'CASES'
missing file|||no
missing file, /D|/D||yes
missing file, /d is not the switch|/d||no
missing file, /D only as third argument|x|/D|no
missing file, /DX is not the switch|/DX||no
missing file, /D followed by more|/D|more|yes
CASES

mkdir adir
tl_run "$VALKORIS" adir
tl_expect_text "a directory is not a configuration file" 97 "$missing"

# Key file errors: the configuration file exists, the key file does not serve.
printf 'x;S;\n12;DATABASE;00\n' > MERIDOLAN.INI
while IFS='|' read -r name content problem; do
  rm -f valuekey
  [ "$content" != ABSENT ] && (umask 077 && printf "$content" > valuekey)
  tl_run "$VALKORIS" MERIDOLAN.INI
  tl_expect_text "key file: $name" 97 "ERROR: Schluesseldatei $problem: valuekey\n"
done <<'CASES'
missing|ABSENT|nicht lesbar
empty|%s|leer
only a line feed|\n|leer
only CR LF|\r\n|leer
zero byte|TEST\000KEY\n|enthaelt ein Nullbyte
CASES
(umask 077 && head -c 2000 /dev/zero | tr '\0' K > valuekey)
tl_run "$VALKORIS" MERIDOLAN.INI
tl_expect_text "key file: too long" 97 "ERROR: Schluesseldatei zu lang: valuekey\n"
rm valuekey; mkdir valuekey
tl_run "$VALKORIS" MERIDOLAN.INI /D
{ printf '%s' "$banner"; printf 'ERROR: Schluesseldatei nicht lesbar: valuekey\n'; } > want.txt
tl_expect "key file: a directory, with banner" 97 want.txt
rmdir valuekey

# Values too long for a connection are refused before any connection
# attempt. The companion refuses to write them as records.
tl_key TESTKEY
long=ABCDEFGHIJKLMNOPQRSTUVWX   # 24 characters
while IFS='|' read -r name dsn user pass refused; do
  : > MERIDOLAN.INI
  tl_raw_record "$ENCRYPT" MERIDOLAN 12 DATABASE "$dsn"
  tl_raw_record "$ENCRYPT" MERIDOLAN 12 LOGIN "$user"
  tl_raw_record "$ENCRYPT" MERIDOLAN 12 PASS "$pass"
  tl_run "$VALKORIS" MERIDOLAN.INI
  tl_expect_text "too long: $name" 99 "ERROR: $refused ist laenger als 23 Zeichen\nConnect Error: -1"
done <<CASES
data source name|DSN$long|user|pw|DATABASE
user name|DSN|$long|pw|LOGIN
password|DSN|user|$long|PASS
all three: the first is named|$long|$long|$long|DATABASE
CASES

# The configured values reach the driver manager: an unknown data source.
: > MERIDOLAN.INI
tl_record "$ENCRYPT" MERIDOLAN 12 DATABASE NOSUCHDSN
tl_record "$ENCRYPT" MERIDOLAN 12 LOGIN user
tl_record "$ENCRYPT" MERIDOLAN 12 PASS pw
tl_run "$VALKORIS" MERIDOLAN.INI
tl_expect_match "unknown data source" 99 \
  '^Connect Error: SQLCode: 0 sqlState: IM002 Msg: \[unixODBC\]\[Driver Manager\][[:print:]]*'$'\n''Connect Error: -1$'

# The companion: what it refuses, each with a message and a non-zero status.
while IFS='|' read -r name value args; do
  printf "$value" | "$ENCRYPT" $args > enc.out 2> enc.err
  status=$?
  if [ "$status" -eq 0 ] || [ -s enc.out ] || [ ! -s enc.err ]; then
    tl_fail "companion refuses: $name" "status $status, output $(cat enc.out)"
  else
    tl_pass
  fi
done <<'CASES'
no key file|value|-k /nonexistent/valuekey
empty value||-k valuekey
value with a zero byte|ab\000cd|-k valuekey
value too long for a connection|123456789012345678901234|-k valuekey -r MERIDOLAN 12 PASS
value too long for any field|0123456789012345678901234567890123456789012345678901234567890123456789012345678901234567890123456789|-k valuekey
client number 0|value|-k valuekey -r MERIDOLAN 0 PASS
client number not a number|value|-k valuekey -r MERIDOLAN 1x PASS
section holding a ;|value|-k valuekey -r ME;RI 12 PASS
unknown option|value|-x
CASES
printf 'secret\n' | "$ENCRYPT" -k valuekey -r MERIDOLAN 12 PASS > record.txt
if grep -q secret record.txt || [ "$(sed -n 1p record.txt)" != "12;MERIDOLAN;" ] ||
   ! grep -Eq '^12;PASS;[0-9A-F]{16}$' record.txt; then
  tl_fail "companion writes a record" "$(cat record.txt)"
else
  tl_pass
fi

tl_finish
