#!/usr/bin/env bash
# The companion's input and its records at the edges of their rooms:
#  - standard input from a pipe or a file is read to its end, at most 512
#    bytes and one line (line ends may follow it); endless or huge input is
#    refused at once, a second line is refused;
#  - on a terminal it prompts without echo, and a signal at the prompt ends
#    it with the terminal's echo back on; Ctrl-Z gives the shell the echo
#    back, fg takes it away again;
#  - records at each room's limit, with the longest client numbers, are
#    written and read back by the check exactly (the test ODBC driver logs
#    what reached SQLConnect); one character over is refused.
# Usage: run_encrypt.sh VALKORIS VALKORIS_ENCRYPT TEST_ODBC_DRIVER
set -u
HERE=$(cd "$(dirname "$0")" && pwd)
. "$HERE/../lib/testlib.sh"
. "$HERE/hardening_lib.sh"
hd_init "$1" "$2" "$3"

# ---- Input from a pipe or a file. Accepted input gives the same text as
# the bare value "secret".
secret_hex=$(printf secret | "$HD_ENCRYPT" -k valuekey)
[ -n "$secret_hex" ] || { echo "the companion encrypts nothing"; exit 1; }
while IFS='|' read -r name input status message; do
  printf "$input" > input
  for via in file pipe; do
    if [ "$via" = file ]; then
      hd_run --in input -- "$HD_ENCRYPT" -k valuekey
    else
      # A pipe that may deliver the input in pieces.
      hd_run -- bash -c 'cat "$1" | "$2" -k valuekey' - input "$HD_ENCRYPT"
    fi
    if [ "$status" = 0 ]; then
      tl_expect_text "input $name ($via)" 0 "$secret_hex\n"
      hd_expect_err "input $name ($via)" ""
    else
      tl_expect_text "input $name ($via)" 1 ""
      hd_expect_err "input $name ($via)" "valkoris-encrypt: $message\n"
    fi
  done
done << 'CASES'
one line with LF|secret\n|0|
CR LF|secret\r\n|0|
no line end|secret|0|
line ends after the line|secret\n\n\r\n|0|
two lines|secret\nsecond\n|1|the value must be one line
a second line without LF|secret\nx|1|the value must be one line
a lone CR after the line|secret\n\r|1|the value must be one line
a zero byte after the line|secret\n\000|1|the value must be one line
a zero byte in the line|sec\000ret\n|1|the value holds a zero byte
nothing||1|the value is empty
CASES

# 512 bytes of input are read whole, 513 are refused: the value and line
# ends up to the limit, and one more.
too_long='the value is longer than a stored value can be (96 bytes)'
{ printf 'secret\r\n'; head -c 504 /dev/zero | tr '\0' '\n'; } > input
hd_run --in input -- "$HD_ENCRYPT" -k valuekey
tl_expect_text "input of 512 bytes" 0 "$secret_hex\n"
printf '\n' >> input
hd_run --in input -- "$HD_ENCRYPT" -k valuekey
tl_expect_text "input of 513 bytes" 1 ""
hd_expect_err "input of 513 bytes" "valkoris-encrypt: $too_long\n"

# Endless and huge input ends at once: the run is bounded by 3 seconds
# here, where reading 100 MB through a pipe would take longer.
head -c 100000000 /dev/zero | tr '\0' x > big
while IFS='|' read -r name command; do
  start=$(date +%s%N)
  HD_LIMIT=3 hd_run -- bash -c "$command" - "$HD_ENCRYPT"
  ms=$((($(date +%s%N) - start) / 1000000))
  tl_expect_text "$name ends with a refusal" 1 ""
  hd_expect_err "$name ends with a refusal" "valkoris-encrypt: $too_long\n"
  [ "$ms" -lt 2000 ] || tl_fail "$name: refused quickly" "took $ms ms"
done << 'CASES'
/dev/zero|"$1" -k valuekey < /dev/zero
100 MB without a line feed through a pipe|head -c 100000000 /dev/zero | tr '\0' x | "$1" -k valuekey
a 100 MB file without a line feed|"$1" -k valuekey < big
CASES
rm -f big

# ---- Arguments: -k and -r, each a word of its own before its values, in
# any order, a later one in place of an earlier one; nothing else. Refused
# forms print the usage and end with status 2.
usage='usage: valkoris-encrypt [-k KEYFILE] [-r SECTION CLIENT KEY]\nReads one value from standard input and prints it encrypted.\n'
printf secret > input
while IFS='|' read -r name words; do
  read -r -a args <<< "$words"
  hd_run --in input -- "$HD_ENCRYPT" "${args[@]}"
  tl_expect_text "arguments refused: $name" 2 ""
  hd_expect_err "arguments refused: $name" "$usage"
done << 'CASES'
a value joined to its option|-kvaluekey
two options in one word|-kr valuekey
an option without its value|-k
-r with two of its three values|-k valuekey -r M 12
an argument after the options|-k valuekey extra
an argument before the options|extra -k valuekey
-- alone|--
-- before an option|-- -k valuekey
a lone -|-
a long option|--key valuekey
an abbreviation of no option|--k valuekey
an unknown option|-x
CASES
while IFS='|' read -r name words; do
  read -r -a args <<< "$words"
  hd_run --in input -- "$HD_ENCRYPT" "${args[@]}"
  tl_expect_text "arguments accepted: $name" 0 "$secret_hex\n"
done << 'CASES'
-k|-k valuekey
a later -k in place of an earlier one|-k /nonexistent/key -k valuekey
CASES
hd_run --in input -- "$HD_ENCRYPT" -r M 12 PASS -k valuekey
tl_expect_match "arguments accepted: -r before -k" 0 '^12;M;'$'\n''12;PASS;[0-9A-F]{16}'$'\n''$'
hd_run --in input -- "$HD_ENCRYPT" -k -r
tl_expect_text "arguments: a key file named -r" 1 ""
hd_expect_err "arguments: a key file named -r" \
  "valkoris-encrypt: cannot read the key file (missing, no permission or not a regular file): -r\n"

# ---- On a terminal: no echo at the prompt; a signal there ends the run with
# its default action, and the terminal has its echo back.
for sig in SIGTERM SIGINT SIGHUP SIGQUIT SIGALRM SIGUSR1; do
  python3 "$HD_HELPER" prompt "$sig" "$HD_ENCRYPT" -k valuekey > "$TL_OUT" 2>&1
  TL_STATUS=$?
  tl_expect_text "terminal: $sig at the prompt" 0 \
    "echo at the prompt: off\nend: signal $sig\necho afterwards: on\nafter the prompt: \n"
done
python3 "$HD_HELPER" prompt type:secret "$HD_ENCRYPT" -k valuekey > "$TL_OUT" 2>&1
TL_STATUS=$?
tl_expect_text "terminal: a value typed" 0 \
  "echo at the prompt: off\nend: status 0\necho afterwards: on\nafter the prompt: \n$secret_hex\n"
# Ctrl-Z at the prompt and fg, in an interactive shell with job control:
# the shell gets the terminal with its echo on, the program has it without
# echo again, the value typed then is not shown, and echo is on at the end.
# dash keeps the settings the stopped program left; bash (without line
# editing, which turns echo off itself) gives the program its own again
# just after continuing it.
for shell in dash bash; do
  python3 "$HD_HELPER" stop-at-prompt "$shell" secret "$HD_ENCRYPT" -k valuekey > "$TL_OUT" 2>&1
  TL_STATUS=$?
  tl_expect_text "terminal: Ctrl-Z and fg under $shell" 0 \
    "echo at the prompt: off\necho while stopped: on\necho after fg: off\ntyped text seen: no\nprinted: $secret_hex\necho afterwards: on\n"
done

# ---- Records at the rooms' edges. A header line holds 199 characters, an
# entry line 399, both with their line feed; a key 199, a stored value 96
# bytes, a connection value 23; client numbers from -2147483647 to
# 2147483647.
S185=$(printf 'S%.0s' {1..185})
S186=${S185}S
S187=${S186}S
K193=$(printf 'K%.0s' {1..193})
K199=${K193}KKKKKK
V96=$(printf 'v%.0s' {1..96})
USER23=UUUUUUUUUUUUUUUUUUUUUU1
PASS23='P;P P;P P;P P;P P;P P;2'
rm -f MERIDOLAN.INI
while IFS='|' read -r name section client key value problem; do
  printf '%s' "$value" > input
  hd_run --in input -- "$HD_ENCRYPT" -k valuekey -r "$section" "$client" "$key"
  if [ -z "$problem" ]; then
    if [ "$TL_STATUS" != 0 ] || [ "$(sed -n 1p "$TL_OUT")" != "$client;$section;" ] ||
       [ "$(sed -n 2p "$TL_OUT" | cut -d';' -f1,2)" != "$client;$key" ] ||
       [ "$(wc -l < "$TL_OUT")" != 2 ]; then
      tl_fail "record: $name" "status $TL_STATUS" "$(cat "$TL_OUT" "$HD_ERR")"
    else
      tl_pass
      cat "$TL_OUT" >> MERIDOLAN.INI
    fi
  else
    tl_expect_text "record refused: $name" 1 ""
    hd_expect_err "record refused: $name" "valkoris-encrypt: $problem\n"
  fi
done << CASES
entry line at its room: longest client, key and value|M|-2147483647|$K193|$V96|
key at its field's room|M|1|$K199|v|
header line at its room, 11-character client|$S185|-2147483647|DATABASE|$HD_DSN23|
header line at its room, largest client|$S186|2147483647|LOGIN|$USER23|
connection value at its room|$S185|-2147483647|PASS|$PASS23|
header line one over, 11-character client|$S186|-2147483647|DATABASE|x|client number and section do not fit the header line (199 characters)
header line one over, largest client|$S187|2147483647|LOGIN|x|client number and section do not fit the header line (199 characters)
entry line one over by the key|M|-2147483647|${K193}K|$V96|client number, key and value do not fit the entry line (399 characters)
key one over its field|M|1|${K199}K|v|the key is longer than its field (199 characters)
value one over|M|-2147483647|$K193|${V96}v|the value is longer than a stored value can be (96 bytes)
connection value one over|M|12|PASS|${PASS23}x|DATABASE, LOGIN and PASS values hold at most 23 characters
client one over the largest|M|2147483648|PASS|x|the client number must be a decimal number other than 0 of at most 11 characters that fits 32 bits
client the smallest 32-bit number, outside the range|M|-2147483648|PASS|x|the client number must be a decimal number other than 0 of at most 11 characters that fits 32 bits
client one under the smallest|M|-2147483649|PASS|x|the client number must be a decimal number other than 0 of at most 11 characters that fits 32 bits
client that reads as 12|M|4294967308|PASS|x|the client number must be a decimal number other than 0 of at most 11 characters that fits 32 bits
client 0|M|0|PASS|x|the client number must be a decimal number other than 0 of at most 11 characters that fits 32 bits
client -0|M|-0|PASS|x|the client number must be a decimal number other than 0 of at most 11 characters that fits 32 bits
client with a leading zero|M|012|PASS|x|the client number must be a decimal number other than 0 of at most 11 characters that fits 32 bits
CASES

# The accepted records, in that order, are one file: the two long records
# first, so that a line split at its room would shift the pairing of the
# connection records behind them. The check takes the three values whole.
wc -L MERIDOLAN.INI | grep -q '^398 ' || tl_fail "the file's longest line is 398 characters and its line feed" "$(wc -L MERIDOLAN.INI)"
hd_run -- "$HD_TOOL" MERIDOLAN.INI
tl_expect_text "records at the rooms' edges read back" 100 \
  "Check DB - Connect OK (Mandant: 0)\n$(printf '*%.0s' {1..60})\n"
connected=$(hd_connected)
want="SQLConnect #2 server=[$HD_DSN23] user=[$USER23] auth=[$PASS23]"
if [ "$connected" = "$want" ]; then
  tl_pass
else
  tl_fail "records at the rooms' edges: values at SQLConnect" "got:  $connected" "want: $want"
fi

tl_finish
