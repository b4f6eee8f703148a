#!/bin/sh
# Checks the NuGet package: it holds the binding in lib/net45/ and each native library where .NET
# looks for a package's native assets (runtimes/<rid>/native/), nothing else but NuGet's own
# files; then the C# binding's tests, compiled against the package's Tessivo.Net.dll, run under
# Mono with the Linux library taken out of the package, as .NET names it, with no dllmap.
# usage: check_nuget.sh <package.nupkg> <source-dir>
set -eu
package=$(cd "$(dirname "$1")" && pwd)/$(basename "$1")
source=$(cd "$2" && pwd)
work=$(mktemp -d "${TMPDIR:-/tmp}/tessivo-nuget-check.XXXXXX")
trap 'rm -rf "$work"' EXIT
fail() { echo "$*" >&2; exit 1; }

managed=lib/net45/Tessivo.Net.dll
windows=runtimes/win-x64/native/Tessivo.dll
linux=runtimes/linux-x64/native/libtessivo.so
cmake -E tar tf "$package" > "$work/contents"
for file in "$managed" "$windows" "$linux"; do
  grep -qx "$file" "$work/contents" || fail "not in the package: $file"
done
# NuGet adds its manifest, its [Content_Types].xml and what lies under _rels/ and package/.
unexpected=$(grep -v -x -e "$managed" -e "$windows" -e "$linux" -e "Tessivo.nuspec" \
  -e "\[Content_Types\].xml" -e "_rels/.*" -e "package/.*" "$work/contents" || true)
[ -z "$unexpected" ] || fail "unexpected in the package: $unexpected"

mkdir "$work/package"
(cd "$work/package" && cmake -E tar xf "$package")
objdump -f "$work/package/$windows" | grep -q "file format pei-x86-64" ||
  fail "$windows is no 64-bit Windows DLL"
objdump -f "$work/package/$linux" | grep -q "file format elf64-x86-64" ||
  fail "$linux is no 64-bit Linux library"

mkdir "$work/tests"
cp "$work/package/$managed" "$work/tests/"
mcs -nologo -warnaserror -target:exe -r:"$work/tests/Tessivo.Net.dll" -r:System.Core.dll \
  -out:"$work/tests/TessivoBindingTests.exe" "$source/bindings/csharp/tests/BindingTests.cs"
for case in declarations video audio-and-jobs relay errors finish host-children recorder pictures; do
  LD_LIBRARY_PATH="$work/package/runtimes/linux-x64/native" \
    mono --debug "$work/tests/TessivoBindingTests.exe" "$case" \
    ffmpeg="$(command -v ffmpeg)" ffprobe="$(command -v ffprobe)" \
    exports="$source/tests/abi/exported_symbols.txt" header="$source/include/tessivo/tessivo.h"
done
