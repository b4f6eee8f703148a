#!/bin/sh
# Makes the release packages of a build with CPack, unpacks them as a host developer would, and
# checks each tree with check_tree.sh. Linux: the .tar.gz, and the two .deb packages (their names,
# what each holds and the development package's dependency) unpacked together with dpkg-deb.
# Windows: the .zip, also holding the C# binding and its README.
# usage: check_packages.sh <cpack> <cmake> <build-dir> <consumer-source-dir> <c-compiler> <objdump>
#                          [<toolchain-file> <emulator>]
set -eu
cpack=$1
cmake=$2
build=$3
shift 3
toolchain=${4:-}
here=$(dirname "$0")
work=$(mktemp -d "${TMPDIR:-/tmp}/tessivo-packages.XXXXXX")
trap 'rm -rf "$work"' EXIT
fail() { echo "$*" >&2; exit 1; }

(cd "$build" && "$cpack" -B "$work/dist") > "$work/output" 2>&1 || { cat "$work/output" >&2; exit 1; }

if [ -n "$toolchain" ]; then
  zip=$(ls "$work"/dist/Tessivo-*-win64.zip) || fail "no .zip made"
  mkdir "$work/zip"
  (cd "$work/zip" && "$cmake" -E tar xf "$zip")
  tree=$(ls -d "$work"/zip/*)
  for file in bin/Tessivo.Net.dll README.txt; do
    [ -s "$tree/$file" ] || fail "not in the .zip: $file"
  done
  sh "$here/check_tree.sh" "$tree" "$cmake" "$@"
  exit 0
fi

archive=$(ls "$work"/dist/Tessivo-*-Linux.tar.gz) || fail "no .tar.gz made"
mkdir "$work/tar"
(cd "$work/tar" && tar -xzf "$archive")
sh "$here/check_tree.sh" "$(ls -d "$work"/tar/*)" "$cmake" "$@"

runtime=$(ls "$work"/dist/libtessivo[0-9]*_*.deb) || fail "no runtime package made"
development=$(ls "$work"/dist/libtessivo-dev_*.deb) || fail "no development package made"
name=$(dpkg-deb -f "$runtime" Package)
version=$(dpkg-deb -f "$runtime" Version)
[ "$(dpkg-deb -f "$development" Depends)" = "$name (= $version)" ] ||
  fail "libtessivo-dev does not depend on exactly $name $version"
# The runtime package holds the library and its SONAME link, nothing a build reads.
dpkg-deb -c "$runtime" | grep -q "^l.* \./usr/lib/libtessivo\.so\.[0-9]* -> " || fail "$name has no SONAME link"
dpkg-deb -c "$runtime" | grep -q "include/\|\.pc$\|cmake/\|libtessivo\.so -> " &&
  fail "$name holds development files"
dpkg-deb -c "$development" | grep -q "^-.*/libtessivo\.so" && fail "libtessivo-dev holds the library"
for deb in "$runtime" "$development"; do
  dpkg-deb -x "$deb" "$work/root"
done
sh "$here/check_tree.sh" "$work/root/usr" "$cmake" "$@"
