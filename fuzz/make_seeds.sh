#!/usr/bin/env bash
# Writes the named seeds of the corpus: record shapes as the product and
# valkoris-encrypt write them, under the key the fuzz targets use (TESTKEY),
# and the corner cases of the file format, of the key file and of the
# companion's arguments and input. Inputs the fuzzer found and that were
# kept in the corpus stay. Run again only when the shapes should change.
# Usage: fuzz/make_seeds.sh VALKORIS_ENCRYPT
set -euo pipefail
encrypt=$(realpath "$1")
here=$(cd "$(dirname "$0")" && pwd)
ini=$here/corpus/ini_lookup
dec=$here/corpus/decrypt_value
key=$here/corpus/value_key
inp=$here/corpus/encrypt_input
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
(umask 077 && printf 'TESTKEY\n' > "$work/key")
enc() { printf '%s' "$1" | "$encrypt" -k "$work/key"; }
rec() { printf '%s' "$4" | "$encrypt" -k "$work/key" -r "$1" "$2" "$3"; }

mkdir -p "$ini" "$dec" "$key" "$inp"
{ rec MERIDOLAN 12 DATABASE VK_PG; rec MERIDOLAN 12 LOGIN vkcheck
  rec MERIDOLAN 12 PASS geheim-42; } > "$ini/three_records"
sed 's/$/\r/' "$ini/three_records" > "$ini/crlf"
{ rec MERIDOLAN 12 DATABASE DSN; printf '\032'; rec MERIDOLAN 12 PASS hidden; } > "$ini/ctrl_z"
{ rec OTHER 7 TIMEOUT 30; rec MERIDOLAN 12 PASS abcdefghijklmnopqrstuvw; } > "$ini/other_records_first"
{ printf 'no separator\n12;OTHER;%s\n' "$(enc taken)"; rec MERIDOLAN 12 PASS wanted; } > "$ini/short_header"
{ printf 'x;S;\n0;OTHER;%s\n' "$(enc taken)"; printf 'x;S;\nNOSEMI\n'; } > "$ini/client_zero_and_no_semicolon"
{ printf 'x;S;\n12;PASS;%s' "$(enc 12345678)"; } > "$ini/exact_block_no_final_lf"
{ printf 'x;S;\n12;OTHER;%0450d\n' 0; rec MERIDOLAN 12 LOGIN after; } > "$ini/long_line"
{ printf 'x;S;\n12;PASS;%s\0junk\r\r\n' "$(enc secret)"; } > "$ini/zero_byte_lone_cr"

seed() { local name=$1 key=$2 text=$3; { printf "\\$(printf '%03o' ${#key})"; printf '%s%s' "$key" "$text"; } > "$dec/$name"; }
seed short TESTKEY "$(enc dsn)"
seed exact_block TESTKEY "$(enc 12345678)"
seed three_blocks TESTKEY "$(enc abcdefghijklmnopqrstuvw)"
seed trailing_half_block TESTKEY "$(enc value)0123456"
seed lower_case_and_other TESTKEY "$(enc value | tr 'A-F' 'a-f')zz;"
seed long_key "$(printf 'K%.0s' {1..80})" "$(enc value)"
seed empty_key "" 0000000000000000

# Files that fill the lookup's 4 KiB: whole records up to it, the wanted
# ones last or cut by the end; the same with CR LF; lines at their rooms
# and one over (split), to the end of the 4 KiB.
: > "$work/fill"
i=0
while [ "$(wc -c < "$work/fill")" -lt 4200 ]; do
  rec OTHER $((i + 100)) "KEY$i" "value-$i" >> "$work/fill"
  i=$((i + 1))
  [ "$(wc -c < "$work/fill")" -lt 3900 ] && cp "$work/fill" "$work/fill_short"
done
{ cat "$work/fill_short"; rec MERIDOLAN 12 DATABASE VK_PG; rec MERIDOLAN 12 LOGIN vkcheck
  rec MERIDOLAN 12 PASS geheim-42; } > "$ini/full_wanted_last"
rec MERIDOLAN 12 PASS geheim-42 >> "$work/fill"
head -c 4096 "$work/fill" > "$ini/full_cut_record"
sed 's/$/\r/' "$work/fill" > "$work/fill_crlf"
head -c 4096 "$work/fill_crlf" > "$ini/full_crlf"
for n in 1 2 3 4 5 6; do
  printf '%0195d;S;\n' "$n"                    # header line at its room, LF included
  printf '12;K;%s%0378d\n' "$(enc x)" "$n"      # entry line at its room
  printf '%0196d;S;\n' "$n"                    # each one character over: split
  printf '12;K;%s%0379d\n' "$(enc x)" "$n"
done > "$work/rooms"
head -c 4096 "$work/rooms" > "$ini/full_rooms"

# Key files: a key, CR LF, the longest key and one byte more, with and
# without CR, a zero byte, no line feed, an empty first line.
printf 'TESTKEY\n' > "$key/plain"
printf 'TESTKEY\r\nsecond line\n' > "$key/crlf"
printf '%01024d\n' 0 > "$key/longest"
printf '%01023d\r\n' 0 > "$key/longest_with_cr"
printf '%01024d\r\n' 0 > "$key/one_over_with_cr"
printf '%01025d\n' 0 > "$key/one_over"
printf 'TEST\0KEY\n' > "$key/zero_byte"
printf 'no line feed' > "$key/no_line_feed"
printf '\r\nTESTKEY\n' > "$key/empty_first_line"
printf 'KEY\rCR\n' > "$key/lone_cr"

# The companion: a count byte (arguments: the count modulo 8), the
# arguments each ended by a zero byte, then standard input.
args() { local n=$#; printf "\\$(printf '%03o' "$n")"; for a in "$@"; do printf '%s\0' "$a"; done; }
{ args; printf 'value\n'; } > "$inp/bare"
{ args -k valuekey -r MERIDOLAN 12 PASS; printf 'geheim-42\n'; } > "$inp/record"
{ args -r MERIDOLAN 12 DATABASE; printf 'VK_PG\r\n'; } > "$inp/record_crlf"
{ args -r MERIDOLAN 2147483647 LOGIN; printf 'abcdefghijklmnopqrstuvw'; } > "$inp/longest_client_connect_value"
{ args -r MERIDOLAN -2147483648 TIMEOUT; printf '%096d\n\n\r\n' 0; } > "$inp/longest_value_line_ends"
# Header line at its room (2 + 1 + 194 + 1 + LF), entry line at its room
# (11 + 1 + 193 + 1 + 192 digits + LF).
{ args -r "$(printf 'S%.0s' {1..194})" 12 PASS; printf 'pw\n'; } > "$inp/header_at_room"
{ args -r S -2147483648 "$(printf 'K%.0s' {1..193})"; printf '%096d\n' 0; } > "$inp/entry_at_room"
{ args -r MERIDOLAN 12 PASS; printf 'first\nsecond\n'; } > "$inp/two_lines"
{ args -r MERIDOLAN 12 PASS; printf 'ab\0cd\n'; } > "$inp/zero_byte"
{ args -r MERIDOLAN 4294967308 PASS; printf 'pw\n'; } > "$inp/client_overflows"
{ args; printf '%0600d' 0; } > "$inp/over_limit"

# valkoris-diagnose reads the same files: the named seeds of the lookup.
diag=$here/corpus/diagnose_config
mkdir -p "$diag"
for seed in three_records crlf ctrl_z other_records_first short_header \
  client_zero_and_no_semicolon exact_block_no_final_lf long_line zero_byte_lone_cr full_rooms; do
  cp "$ini/$seed" "$diag/$seed"
done
# check_valkoris's arguments, each ended by a zero byte.
opt=$here/corpus/monitor_options
mkdir -p "$opt"
printf -- '-f\0a.ini\0-t\0002.5\0-j\0004\0' > "$opt/files-bound-jobs"
printf -- '-f\0LBL=a.ini\0-f\0b.ini\0--format\0json\0-w\0~:10\0-c\0@1:2\0' > "$opt/labels-ranges"
printf -- '-f\0x\0-o\0/tmp/out\0--clients-warning\00010:\0--min-clients\0003\0' > "$opt/output-clients"
