#!/bin/sh
# Installs the Debian packages the build, the demo and the tests need, when any is missing.
# As root it installs them; otherwise it names the command to run.
# usage: install-deps.sh [windows | sanitize]
# With "windows", also what the Windows library and its tests need: mingw-w64 cross-builds them,
# Wine runs the tests, and googletest is the source they are built with; npm fetches the Windows
# FFmpeg the end-to-end tests run (scripts/windows-ffmpeg.sh).
# With "sanitize", also clang and its sanitizer and libFuzzer runtimes, and valgrind.
set -eu

packages="cmake make g++ binutils ffmpeg libgtest-dev libbenchmark-dev libyuv-dev"
# Mono compiles the C# binding and runs its tests; pkg-config reads the installed tessivo.pc;
# dpkg-dev names the Debian packages' dependencies.
packages="$packages mono-mcs mono-runtime pkg-config dpkg-dev"
if [ "${1:-}" = windows ]; then
  # nuget packs the .NET package, which holds the Windows library too.
  packages="$packages mingw-w64 wine wine64 googletest nuget"
  # Debian's npm, unless an npm is there already (Node.js's own, which Debian's would conflict with).
  command -v npm >/dev/null 2>&1 || packages="$packages npm"
fi
if [ "${1:-}" = sanitize ]; then
  packages="$packages clang-14 libclang-rt-14-dev valgrind"
fi
missing=""
for package in $packages; do
  if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed"; then
    missing="$missing $package"
  fi
done
windows_ffmpeg() {
  if [ "${1:-}" = windows ]; then "$(dirname "$0")/windows-ffmpeg.sh" >/dev/null; fi
}
if [ -z "$missing" ]; then
  windows_ffmpeg "$@"
  exit 0
fi

if [ "$(id -u)" -ne 0 ]; then
  echo "Missing Debian packages:$missing" >&2
  echo "Install them with: sudo apt-get install -y$missing" >&2
  exit 1
fi
echo "Installing:$missing"
export DEBIAN_FRONTEND=noninteractive
apt-get update -qq
# shellcheck disable=SC2086
apt-get install -y -qq --no-install-recommends $missing
windows_ffmpeg "$@"
