#!/bin/sh
# Installs the Debian packages the build, the demo and the tests need, when any is missing.
# As root it installs them all; otherwise it names the command to run, and fails only when the
# target asked for cannot be built without a missing package: what only leaves a part out (the
# C# binding without Mono, the benchmarks, the Python tests, running the Windows suite under
# Wine, the NuGet package) is a warning.
# usage: install-deps.sh [windows] [sanitize] [python] [wheel]
# Any of them together: `make test` installs what all of them need in one call.
# With "windows", also what the Windows library and its tests need: mingw-w64 cross-builds them,
# Wine runs the tests, and googletest is the source they are built with; npm fetches the Windows
# FFmpeg the end-to-end tests run (scripts/windows-ffmpeg.sh), and `apt-get source` fetches
# Debian's libyuv source, which the Windows library compiles in (scripts/libyuv-source.sh). For
# that, apt needs Debian's source index: as root, when no deb-src source is configured, this adds
# one beside the system's deb sources, in a file of its own (tessivo-deb-src.sources or .list).
# With "sanitize", also clang and its sanitizer and libFuzzer runtimes, and valgrind.
# With "python", the Python package's tests and wheel builds (Debian's Python, pytest, numpy,
# build, wheel, venv); with "wheel", also Debian's libyuv source, which the wheel's Linux library
# compiles in, as the Windows one does.
set -eu

# Whether the part named was asked for.
wants() {
  for part in $parts; do
    [ "$part" = "$1" ] && return 0
  done
  return 1
}
parts="$*"
for part in $parts; do
  case $part in
    windows | sanitize | python | wheel) ;;
    *) echo "install-deps.sh: no part named $part (windows, sanitize, python, wheel)" >&2; exit 2 ;;
  esac
done

packages="cmake make g++ binutils ffmpeg libgtest-dev libyuv-dev"
# pkg-config reads the installed tessivo.pc; dpkg-dev names the Debian packages' dependencies,
# and unpacks libyuv's source.
packages="$packages pkg-config dpkg-dev"
# Without these a part of the build is left out: Mono compiles the C# binding and runs its
# tests, Google Benchmark builds the benchmarks, Debian's Python runs the Python package's tests.
python_packages="python3 python3-pytest python3-numpy python3-build python3-setuptools python3-wheel python3-venv"
optional="mono-mcs mono-runtime libbenchmark-dev"
# nginx with its RTMP module relays the live tests' and benchmarks' streams to their viewers; each
# starts its own nginx, in the foreground, on a free loopback port.
optional="$optional nginx-light libnginx-mod-rtmp"
# Readers of the recorder's files besides FFmpeg: GStreamer's demuxers, MediaInfo, AtomicParsley
# and MKVToolNix read what it writes, and Chromium plays it in a page.
optional="$optional gstreamer1.0-tools gstreamer1.0-plugins-good mediainfo atomicparsley mkvtoolnix chromium"
if wants windows; then
  packages="$packages mingw-w64 googletest"
  # Wine runs the Windows suite; nuget packs the .NET package, which holds the Windows library too.
  optional="$optional wine wine64 nuget"
  # Debian's npm, unless an npm is there already (Node.js's own, which Debian's would conflict with).
  command -v npm >/dev/null 2>&1 || packages="$packages npm"
fi
if wants sanitize; then
  packages="$packages clang-14 libclang-rt-14-dev valgrind"
fi
if wants python || wants wheel; then
  packages="$packages $python_packages"
else
  optional="$optional $python_packages"
fi
missing_among() {
  for package in "$@"; do
    if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed"; then
      printf ' %s' "$package"
    fi
  done
}
# shellcheck disable=SC2086
missing=$(missing_among $packages)
# shellcheck disable=SC2086
missing_optional=$(missing_among $optional)

# Whether apt has a source index: configured (--no-release-info lists every configured index)
# or fetched (without it, only those apt-get update has fetched).
has_source_index() {
  # shellcheck disable=SC2016 # $(CREATED_BY) is apt's field, not the shell's
  apt-get indextargets "$@" --format '$(CREATED_BY)' | grep -qx Sources
}
# A deb-src copy of the system's Debian sources: the deb822 debian.sources, or else the
# one-line sources.list. The system's files stay as they are.
add_source_index() {
  sources_list="" sources_parts=""
  eval "$(apt-config shell sources_list Dir::Etc::sourcelist/f sources_parts Dir::Etc::sourceparts/d)"
  if [ -f "${sources_parts}debian.sources" ]; then
    added=${sources_parts}tessivo-deb-src.sources
    {
      echo "# Debian's source packages, for apt-get source (added by Tessivo's install-deps.sh)"
      sed 's/^[Tt][Yy][Pp][Ee][Ss]:.*/Types: deb-src/' "${sources_parts}debian.sources"
    } >"$added"
  elif [ -f "$sources_list" ] && grep -q '^[[:space:]]*deb[[:space:]]' "$sources_list"; then
    added=${sources_parts}tessivo-deb-src.list
    {
      echo "# Debian's source packages, for apt-get source (added by Tessivo's install-deps.sh)"
      sed -n 's/^[[:space:]]*deb\([[:space:]]\)/deb-src\1/p' "$sources_list"
    } >"$added"
  else
    echo "error: neither ${sources_parts}debian.sources nor $sources_list names a Debian source;" \
      "add a deb-src one for apt-get source" >&2
    exit 1
  fi
  echo "Added $added"
}
no_source_index=""
if { wants windows || wants wheel; } && ! has_source_index; then
  no_source_index=yes
fi

windows_sources() {
  if wants windows; then
    "$(dirname "$0")/windows-ffmpeg.sh" >/dev/null
  fi
  if wants windows || wants wheel; then
    "$(dirname "$0")/libyuv-source.sh" >/dev/null
  fi
}
if [ -z "$missing" ] && [ -z "$missing_optional" ] && [ -z "$no_source_index" ]; then
  windows_sources
  exit 0
fi

if [ "$(id -u)" -ne 0 ]; then
  if [ -n "$missing_optional" ]; then
    echo "warning: without these Debian packages a part is left out (the C# binding, the" \
      "benchmarks, the Python tests, the live tests through nginx, the Windows suite's run" \
      "under Wine, the NuGet package):$missing_optional" >&2
    echo "warning: install them with: sudo apt-get install -y$missing_optional" >&2
  fi
  if [ -n "$missing" ]; then
    echo "Missing Debian packages:$missing" >&2
    echo "Install them with: sudo apt-get install -y$missing" >&2
  fi
  if [ -n "$no_source_index" ]; then
    echo "apt has no index of Debian's source packages, which apt-get source libyuv reads" >&2
    echo "Add one with: sudo $0 $parts" >&2
  fi
  if [ -n "$missing" ] || [ -n "$no_source_index" ]; then
    exit 1
  fi
  windows_sources
  exit 0
fi
export DEBIAN_FRONTEND=noninteractive
if [ -n "$no_source_index" ] && ! has_source_index --no-release-info; then
  add_source_index
fi
apt-get update -qq
missing="$missing$missing_optional"
if [ -n "$missing" ]; then
  echo "Installing:$missing"
  # shellcheck disable=SC2086
  apt-get install -y -qq --no-install-recommends $missing
fi
windows_sources
