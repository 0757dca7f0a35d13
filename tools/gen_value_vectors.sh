#!/usr/bin/env bash
# Prints stored-value test vectors made with OpenSSL's Blowfish, an
# implementation independent of the project's: for each plain text (hex bytes,
# zero-padded to whole blocks), the stored text in the configuration file's
# byte order, where each 32-bit half of a block is little-endian.
# Usage: tools/gen_value_vectors.sh KEYHEX16 PLAINHEX...
set -euo pipefail
key=$1; shift
swap_halves() {  # reverses the four bytes of each 32-bit half
  local hex=$1 out="" i
  for ((i = 0; i < ${#hex}; i += 8)); do
    out+=${hex:i+6:2}${hex:i+4:2}${hex:i+2:2}${hex:i:2}
  done
  printf '%s' "$out"
}
for plain in "$@"; do
  padded=$plain
  while (( ${#padded} % 16 != 0 )); do padded+=00; done
  cipher=$(swap_halves "$padded" | xxd -r -p |
    openssl enc -bf-ecb -provider legacy -provider default -K "$key" -nopad | xxd -p -u | tr -d '\n')
  printf '{"%s", "%s"},\n' "$plain" "$(swap_halves "$cipher")"
done
