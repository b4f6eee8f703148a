#!/bin/sh
# Installs the built tree into a temporary prefix, checks the library's SONAME links, and builds
# the consumer project against the prefix twice, through find_package and through pkg-config;
# both programs then run.
# usage: check_install.sh <cmake> <build-dir> <consumer-source-dir> <c-compiler>
set -eu
cmake=$1
build=$2
consumer=$3
cc=$4
work=$(mktemp -d "${TMPDIR:-/tmp}/tessivo-install.XXXXXX")
trap 'rm -rf "$work"' EXIT
prefix=$work/prefix

# Runs a command quietly, showing its output only when it fails.
quietly() {
  "$@" > "$work/output" 2>&1 || { cat "$work/output" >&2; echo "failed: $*" >&2; exit 1; }
}
fail() { echo "$*" >&2; exit 1; }

quietly "$cmake" --install "$build" --prefix "$prefix"
pc=$(find "$prefix" -name tessivo.pc)
[ -n "$pc" ] || fail "no tessivo.pc installed"
pcdir=$(dirname "$pc")
libdir=$(dirname "$pcdir")
[ -f "$prefix/include/tessivo/tessivo.h" ] || fail "no header installed"

version=$(PKG_CONFIG_PATH=$pcdir pkg-config --modversion tessivo)
major=${version%%.*}
[ "$(readlink "$libdir/libtessivo.so")" = libtessivo.so.$major ] || fail "libtessivo.so is no link"
[ "$(readlink "$libdir/libtessivo.so.$major")" = "libtessivo.so.$version" ] ||
  fail "libtessivo.so.$major does not name libtessivo.so.$version"
objdump -p "$libdir/libtessivo.so.$version" | grep -q "SONAME *libtessivo.so.$major\$" ||
  fail "the library's SONAME is not libtessivo.so.$major"

quietly "$cmake" -S "$consumer" -B "$work/by-cmake" -DCMAKE_PREFIX_PATH="$prefix" \
  -DCMAKE_C_COMPILER="$cc"
quietly "$cmake" --build "$work/by-cmake"
objdump -p "$work/by-cmake/consumer" | grep -q "NEEDED *libtessivo.so.$major\$" ||
  fail "the consumer does not load libtessivo.so.$major"
"$work/by-cmake/consumer"

minor=${version#*.}
patch=${minor#*.}
minor=${minor%%.*}
# shellcheck disable=SC2046
quietly "$cc" -Wall -Wextra -Werror -o "$work/by-pkg-config" "$consumer/consumer.c" \
  -DPACKAGE_VERSION_MAJOR="$major" -DPACKAGE_VERSION_MINOR="$minor" \
  -DPACKAGE_VERSION_PATCH="$patch" $(PKG_CONFIG_PATH=$pcdir pkg-config --cflags --libs tessivo)
LD_LIBRARY_PATH=$libdir "$work/by-pkg-config"
