#!/bin/sh
# Puts the NuGet package together from the release archives in <dist-dir> (the Linux .tar.gz and
# the Windows .zip that `make package` made there) and writes it to the same folder.
# usage: make-nuget.sh <nuspec> <dist-dir>
set -eu
nuspec=$1
dist=$(cd "$2" && pwd)
linux=$(ls "$dist"/Tessivo-*-Linux.tar.gz)
windows=$(ls "$dist"/Tessivo-*-win64.zip)
work=$(mktemp -d "${TMPDIR:-/tmp}/tessivo-nuget.XXXXXX")
trap 'rm -rf "$work"' EXIT

mkdir "$work/linux" "$work/windows"
(cd "$work/linux" && tar -xzf "$linux")
(cd "$work/windows" && cmake -E tar xf "$windows")
stage=$work/stage
mkdir -p "$stage/lib/net45" "$stage/runtimes/win-x64/native" "$stage/runtimes/linux-x64/native"
cp "$work"/windows/*/bin/Tessivo.Net.dll "$stage/lib/net45/"
cp "$work"/windows/*/bin/Tessivo.dll "$stage/runtimes/win-x64/native/"
# .NET asks for libtessivo.so; the package holds the library itself under that name.
cp "$work"/linux/*/lib/libtessivo.so.*.*.* "$stage/runtimes/linux-x64/native/libtessivo.so"

# NuGet keeps its settings under HOME, which a CI machine may not have.
HOME=${HOME:-$work} nuget pack "$nuspec" -BasePath "$stage" -OutputDirectory "$dist" \
  -NonInteractive -Verbosity quiet
