#!/bin/sh
# Compares the library's dynamic symbol table with the list of names it is meant to export.
# usage: check_exports.sh <library> <expected-names-file>
set -eu
library=$1
expected=$2
actual=$(nm -D --defined-only "$library" | awk '{ print $NF }' | sort)
wanted=$(grep -v '^#' "$expected" | sed '/^$/d' | sort)
if [ "$actual" != "$wanted" ]; then
  echo "exported symbols differ from $expected:" >&2
  printf '%s\n' "$wanted" > "${TMPDIR:-/tmp}/tessivo-wanted.$$"
  printf '%s\n' "$actual" | diff "${TMPDIR:-/tmp}/tessivo-wanted.$$" - >&2 || true
  rm -f "${TMPDIR:-/tmp}/tessivo-wanted.$$"
  exit 1
fi
echo "exports match: $(printf '%s\n' "$actual" | wc -l) names"
