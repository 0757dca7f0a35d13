#!/usr/bin/env bash
# The Windows programs need no DLL but Windows' own and the ODBC driver
# manager's: every DLL a program imports is in the list below.
# Usage: check_imports.sh OBJDUMP PROGRAM.exe...
set -u
objdump=$1
shift
allowed='advapi32.dll kernel32.dll msvcrt.dll ole32.dll shell32.dll odbc32.dll odbccp32.dll'
status=0
for program in "$@"; do
  imports=$("$objdump" -p "$program" | sed -n 's/^[[:space:]]*DLL Name: //p' | tr 'A-Z' 'a-z') ||
    { echo "cannot read $program"; exit 1; }
  [ -n "$imports" ] || { echo "$program: no imports found"; status=1; }
  for dll in $imports; do
    case " $allowed " in
      *" $dll "*) ;;
      *) echo "$program imports $dll"; status=1 ;;
    esac
  done
  echo "$(basename "$program"): $(echo $imports)"
done
exit $status
