#!/bin/sh
# Fails unless the DLL imports from system DLLs only: KERNEL32 and the C runtime every Windows
# ships (msvcrt.dll, or the api-ms-win-crt set of the universal C runtime). A DLL that needs the
# compiler's runtime (libstdc++, libgcc, winpthread) would not load on a clean machine.
# usage: check_dll_imports.sh <dll> <objdump>
set -eu
dll=$1
objdump=$2
imports=$("$objdump" -p "$dll" | sed -n 's/^[[:space:]]*DLL Name: //p')
if [ -z "$imports" ]; then
  echo "$dll: no import table found" >&2
  exit 1
fi
status=0
for name in $imports; do
  case $(printf '%s' "$name" | tr '[:upper:]' '[:lower:]') in
    kernel32.dll | msvcrt.dll | api-ms-win-crt-*.dll) ;;
    *)
      echo "$dll imports $name, which is not a system DLL" >&2
      status=1
      ;;
  esac
done
[ "$status" -eq 0 ] && echo "imports only system DLLs:" $imports
exit "$status"
