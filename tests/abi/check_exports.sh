#!/bin/sh
# Compares the library's export table with the list of names it is meant to export.
# usage: check_exports.sh <library> <expected-names-file> [<objdump>]
# Given a PE toolchain's objdump, the library is a Windows DLL and its PE export table is read;
# otherwise the dynamic symbol table of an ELF library.
set -eu
library=$1
expected=$2
objdump=${3:-}
if [ -n "$objdump" ]; then
  actual=$("$objdump" -p "$library" | awk '
    /^\[Ordinal\/Name Pointer\] Table/ { names = 1; next }
    names && NF == 0 { names = 0 }
    names { print $NF }' | sort)
else
  actual=$(nm -D --defined-only "$library" | awk '{ print $NF }' | sort)
fi
wanted=$(grep -v '^#' "$expected" | sed '/^$/d' | sort)
if [ "$actual" != "$wanted" ]; then
  echo "exported symbols differ from $expected:" >&2
  printf '%s\n' "$wanted" > "${TMPDIR:-/tmp}/tessivo-wanted.$$"
  printf '%s\n' "$actual" | diff "${TMPDIR:-/tmp}/tessivo-wanted.$$" - >&2 || true
  rm -f "${TMPDIR:-/tmp}/tessivo-wanted.$$"
  exit 1
fi
echo "exports match: $(printf '%s\n' "$actual" | wc -l) names"
