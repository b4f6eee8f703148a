#!/bin/sh
# Brings Debian's source of libyuv, which the Windows build of the library compiles in: fetched
# with `apt-get source libyuv` once into a cache folder (apt checks it against the signed index
# of Debian's sources) and unpacked there by dpkg-source with Debian's patches applied. Prints the
# source folder, the one that holds libyuv's CMakeLists.txt; its version is the first line of
# its debian/changelog. The cache folder is TESSIVO_LIBYUV_CACHE, by default
# ${XDG_CACHE_HOME:-$HOME/.cache}/tessivo/libyuv. apt needs a deb-src source for this, which
# `scripts/install-deps.sh windows` adds when run as root.
set -eu

cache=${TESSIVO_LIBYUV_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/tessivo/libyuv}
source=$cache/source
if [ -f "$source/CMakeLists.txt" ]; then
  echo "$source"
  exit 0
fi

# Fetched and unpacked beside its final place and moved there whole, so that an interrupted run
# leaves no half-unpacked source behind.
partial=$cache/partial
rm -rf "$partial"
mkdir -p "$partial"
echo "Fetching Debian's libyuv source with apt-get source into $cache" >&2
(cd "$partial" && apt-get source -qq libyuv >&2)
unpacked=$(find "$partial" -mindepth 1 -maxdepth 1 -type d)
if [ ! -f "$unpacked/CMakeLists.txt" ]; then
  echo "error: apt-get source libyuv unpacked no CMakeLists.txt into $partial" >&2
  exit 1
fi
rm -rf "$source"
mv "$unpacked" "$source"
rm -rf "$partial"
echo "$source"
