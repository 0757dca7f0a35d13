#!/usr/bin/env bash
# Writes the seed corpus: record shapes as the product and valkoris-encrypt
# write them, under the key the fuzz targets use (TESTKEY), and the corner
# cases of the file format. Run again only when the shapes should change.
# Usage: fuzz/make_seeds.sh VALKORIS_ENCRYPT
set -euo pipefail
encrypt=$(realpath "$1")
here=$(cd "$(dirname "$0")" && pwd)
ini=$here/corpus/ini_lookup
dec=$here/corpus/decrypt_value
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
printf 'TESTKEY\n' > "$work/key"
enc() { printf '%s' "$1" | "$encrypt" -k "$work/key"; }
rec() { printf '%s' "$4" | "$encrypt" -k "$work/key" -r "$1" "$2" "$3"; }

rm -f "$ini"/* "$dec"/*
mkdir -p "$ini" "$dec"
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
