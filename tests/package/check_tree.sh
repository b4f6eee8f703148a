#!/bin/sh
# Checks an installed Tessivo tree (a prefix made by `cmake --install`, or an unpacked package):
# its library files (on Linux the SONAME links), and the consumer project built against it twice,
# through find_package and through pkg-config; both programs then run.
# usage: check_tree.sh <prefix> <cmake> <consumer-source-dir> <c-compiler> <objdump>
#                      [<toolchain-file> <emulator>]
# Given a toolchain file and an emulator, the tree is a Windows one checked on Linux: the consumer
# is cross-built with the same toolchain and run by the emulator beside a copy of Tessivo.dll.
set -eu
prefix=$1
cmake=$2
consumer=$3
cc=$4
objdump=$5
toolchain=${6:-}
emulator=${7:-}
work=$(mktemp -d "${TMPDIR:-/tmp}/tessivo-tree.XXXXXX")
trap 'rm -rf "$work"' EXIT

# Runs a command quietly, showing its output only when it fails.
quietly() {
  "$@" > "$work/output" 2>&1 || { cat "$work/output" >&2; echo "failed: $*" >&2; exit 1; }
}
fail() { echo "$*" >&2; exit 1; }

pc=$(find "$prefix" -name tessivo.pc)
[ -n "$pc" ] || fail "no tessivo.pc installed"
pcdir=$(dirname "$pc")
libdir=$(dirname "$pcdir")
[ -f "$prefix/include/tessivo/tessivo.h" ] || fail "no header installed"
version=$(PKG_CONFIG_PATH=$pcdir pkg-config --modversion tessivo)
major=${version%%.*}
minor=${version#*.}
patch=${minor#*.}
minor=${minor%%.*}

if [ -n "$toolchain" ]; then
  for file in "$prefix/bin/Tessivo.dll" "$libdir/Tessivo.lib"; do
    [ -f "$file" ] || fail "not installed: $file"
  done
  library=Tessivo.dll
  needed="DLL Name: Tessivo.dll"
  # The toolchain confines package searches to the cross root, so the package is named directly.
  cross="-DCMAKE_TOOLCHAIN_FILE=$toolchain -DTessivo_DIR=$libdir/cmake/Tessivo"
  exe=.exe
else
  [ "$(readlink "$libdir/libtessivo.so")" = "libtessivo.so.$major" ] || fail "libtessivo.so is no link"
  [ "$(readlink "$libdir/libtessivo.so.$major")" = "libtessivo.so.$version" ] ||
    fail "libtessivo.so.$major does not name libtessivo.so.$version"
  "$objdump" -p "$libdir/libtessivo.so.$version" | grep -q "SONAME *libtessivo.so.$major\$" ||
    fail "the library's SONAME is not libtessivo.so.$major"
  library=libtessivo.so.$major
  needed="NEEDED *libtessivo.so.$major"
  cross=""
  exe=""
fi

# Runs a consumer the way its platform finds the library: Windows beside the program, Linux
# through the run path (find_package) or LD_LIBRARY_PATH (pkg-config).
run() {
  "$objdump" -p "$1" | grep -q "$needed\$" || fail "$1 does not load $library"
  if [ -n "$emulator" ]; then
    cp "$prefix/bin/Tessivo.dll" "$(dirname "$1")"
    "$emulator" "$1"
  else
    LD_LIBRARY_PATH=${2:-} "$1"
  fi
}

# shellcheck disable=SC2086
quietly "$cmake" -S "$consumer" -B "$work/by-cmake" -DCMAKE_PREFIX_PATH="$prefix" \
  -DCMAKE_C_COMPILER="$cc" $cross
quietly "$cmake" --build "$work/by-cmake"
run "$work/by-cmake/consumer$exe"

mkdir "$work/by-pkg-config"
# shellcheck disable=SC2046
quietly "$cc" -Wall -Wextra -Werror -o "$work/by-pkg-config/consumer$exe" "$consumer/consumer.c" \
  -DPACKAGE_VERSION_MAJOR="$major" -DPACKAGE_VERSION_MINOR="$minor" \
  -DPACKAGE_VERSION_PATCH="$patch" $(PKG_CONFIG_PATH=$pcdir pkg-config --cflags --libs tessivo)
run "$work/by-pkg-config/consumer$exe" "$libdir"
