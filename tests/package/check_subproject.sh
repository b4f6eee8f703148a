#!/bin/sh
# Builds the subproject consumer in Release, with GoogleTest and Google Benchmark hidden from
# CMake, and runs it. Tessivo must add no target of its own beyond the library, and compile without
# -Werror, which belongs to the project's own builds.
# usage: check_subproject.sh <cmake> <tessivo-source-dir> <subproject-source-dir>
set -eu
cmake=$1
source=$2
subproject=$3
work=$(mktemp -d "${TMPDIR:-/tmp}/tessivo-subproject.XXXXXX")
trap 'rm -rf "$work"' EXIT
quietly() {
  "$@" > "$work/output" 2>&1 || { cat "$work/output" >&2; echo "failed: $*" >&2; exit 1; }
}
fail() { echo "$*" >&2; exit 1; }

quietly "$cmake" -S "$subproject" -B "$work/build" -DCMAKE_BUILD_TYPE=Release \
  -DTESSIVO_SOURCE_DIR="$source" -DCMAKE_EXPORT_COMPILE_COMMANDS=ON \
  -DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON -DCMAKE_DISABLE_FIND_PACKAGE_benchmark=ON
"$cmake" --build "$work/build" --target help |
  grep -E "tessivo_standin|tessivo-demo|tessivo_bench|tessivo_csharp|_tests$" &&
  fail "the subproject builds more than the library"
grep '"command":.*\.cpp"' "$work/build/compile_commands.json" | grep -q -- "-Werror" &&
  fail "the library is compiled with -Werror"
quietly "$cmake" --build "$work/build" -j 2
"$work/build/consumer"
