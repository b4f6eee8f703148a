#!/bin/sh
# The recipe of bindings/csharp/README.md for a host that compiles src/*.cs itself, on Linux with
# Mono: the program alone meets DllNotFoundException; with the dllmap under its assembly's name
# and libtessivo.so.0 beside it, it records. Then the same with the binding as Tessivo.Net.dll
# beside the program, its own config beside it.
#   own_build.sh <mcs> <mono> <bindings/csharp> <libtessivo.so.0> <ffmpeg>
set -eu
mcs=$1 mono=$2 binding=$3 library=$4 ffmpeg=$5
work=$(mktemp -d "${TMPDIR:-/tmp}/tessivo-own-build-XXXXXX")
trap 'rm -rf "$work"' EXIT
# No folder of the loader's but the program's own.
unset LD_LIBRARY_PATH

fail() { echo "FAILED: $*" >&2; exit 1; }

mkdir "$work/sources" "$work/assembly"
"$mcs" -nologo -define:TESSIVO_SPAN -unsafe -out:"$work/sources/app.exe" "$binding"/src/*.cs "$binding/tests/OwnBuild.cs"
if "$mono" "$work/sources/app.exe" "$ffmpeg" "$work/sources/out.mkv" > "$work/alone.txt" 2>&1; then
  fail "the program found a Tessivo library without the recipe; this system has one of its own"
fi
grep -q DllNotFoundException "$work/alone.txt" || fail "without the recipe: $(cat "$work/alone.txt")"

cp "$binding/Tessivo.Net.dll.config" "$work/sources/app.exe.config"
cp -L "$library" "$work/sources/libtessivo.so.0"
"$mono" "$work/sources/app.exe" "$ffmpeg" "$work/sources/out.mkv" | grep -q "recorded with Tessivo" ||
  fail "the sources compiled into the program, with its config and the library beside it"

"$mcs" -nologo -define:TESSIVO_SPAN -unsafe -target:library -out:"$work/assembly/Tessivo.Net.dll" "$binding"/src/*.cs
"$mcs" -nologo -r:"$work/assembly/Tessivo.Net.dll" -out:"$work/assembly/app.exe" "$binding/tests/OwnBuild.cs"
cp "$binding/Tessivo.Net.dll.config" "$work/assembly/"
cp -L "$library" "$work/assembly/libtessivo.so.0"
"$mono" "$work/assembly/app.exe" "$ffmpeg" "$work/assembly/out.mkv" | grep -q "recorded with Tessivo" ||
  fail "Tessivo.Net.dll with its config and the library beside the program"
echo "passed: own-build"
