#!/bin/sh
# Installs the built tree into a temporary prefix and checks it as a consumer would use it.
# usage: check_install.sh <cmake> <build-dir> <consumer-source-dir> <c-compiler> <objdump>
#                         [<toolchain-file> <emulator>]
set -eu
cmake=$1
build=$2
shift 2
work=$(mktemp -d "${TMPDIR:-/tmp}/tessivo-install.XXXXXX")
trap 'rm -rf "$work"' EXIT

"$cmake" --install "$build" --prefix "$work/prefix" > "$work/output" 2>&1 ||
  { cat "$work/output" >&2; exit 1; }
sh "$(dirname "$0")/check_tree.sh" "$work/prefix" "$cmake" "$@"
