#!/usr/bin/python3
"""Builds a wheel of the tessivo package that carries the Tessivo library.

    build_wheel.py --library build-wheel/src/libtessivo.so.0 --out dist
    build_wheel.py --library build-windows/bin/Tessivo.dll --out dist

The package's sources are copied beside the library into a stage folder, and
``python3 -m build --wheel --no-isolation`` builds the wheel from there, so that the source tree
never holds a library. The platform tag is read from the library itself:
- a Linux library must need nothing but the C library's own files and libgcc_s (libyuv and the
  C++ runtime linked in); its tag is manylinux_2_N_x86_64, N being the newest glibc symbol
  version it refers to, so that pip installs it only where that glibc is;
- a Windows library must import nothing but KERNEL32.dll and msvcrt.dll; its tag is win_amd64.
``--platform TAG`` names the tag instead and skips those checks (a development wheel of a
library that links the system's libraries, say, tagged linux_x86_64).
"""

from __future__ import annotations

import argparse
import os
import re
import shutil
import subprocess
import sys
import tempfile
from pathlib import Path
from typing import List, Set, Tuple

PACKAGE = Path(__file__).resolve().parent.parent
# What a manylinux wheel's library may need from the system: the C library's own parts, and
# the GCC runtime's unwinder.
MANYLINUX_NEEDED = {
    "libc.so.6",
    "libm.so.6",
    "libpthread.so.0",
    "libdl.so.2",
    "librt.so.1",
    "ld-linux-x86-64.so.2",
    "libgcc_s.so.1",
}
# GCC 4.8's runtime, as old as any manylinux allows.
NEWEST_GCC_RUNTIME = (4, 8, 0)
WINDOWS_IMPORTS = {"kernel32.dll", "msvcrt.dll"}


def objdump(library: Path) -> str:
    return subprocess.run(
        ["objdump", "-p", str(library)], check=True, capture_output=True, text=True
    ).stdout


def version(text: str) -> Tuple[int, ...]:
    return tuple(int(part) for part in text.split("."))


def elf_requirements(library: Path) -> Tuple[List[str], Set[str]]:
    """NEEDED entries and the symbol versions referred to, such as GLIBC_2.34."""
    dump = objdump(library)
    needed = re.findall(r"^\s*NEEDED\s+(\S+)", dump, re.MULTILINE)
    references = set(re.findall(r"\b((?:GLIBC|GCC|GLIBCXX|CXXABI)_[0-9.]+)\b", dump.split("Version References:")[-1]))
    return needed, references


def manylinux_tag(library: Path) -> str:
    """The honest manylinux tag of a self-contained x86-64 library, or SystemExit why not."""
    needed, references = elf_requirements(library)
    foreign = sorted(set(needed) - MANYLINUX_NEEDED)
    if foreign:
        raise SystemExit(
            f"{library} needs {', '.join(foreign)}: a wheel's library may need only "
            f"{', '.join(sorted(MANYLINUX_NEEDED))} (build it with libyuv from source and "
            "the C++ runtime linked in)"
        )
    cxx = sorted(r for r in references if r.startswith(("GLIBCXX_", "CXXABI_")))
    if cxx:
        raise SystemExit(f"{library} refers to the system's C++ runtime ({', '.join(cxx)})")
    gcc = [version(r[len("GCC_"):]) for r in references if r.startswith("GCC_")]
    if gcc and max(gcc) > NEWEST_GCC_RUNTIME:
        raise SystemExit(f"{library} needs GCC's runtime {max(gcc)}, newer than manylinux allows")
    glibc = [version(r[len("GLIBC_"):]) for r in references if r.startswith("GLIBC_")]
    if not glibc:
        raise SystemExit(f"{library} refers to no glibc symbol version: is it a Linux library?")
    newest = max(glibc)
    return f"manylinux_{newest[0]}_{newest[1] if len(newest) > 1 else 0}_x86_64"


def windows_tag(library: Path) -> str:
    imports = {name.lower() for name in re.findall(r"^\s*DLL Name:\s*(\S+)", objdump(library), re.MULTILINE)}
    foreign = sorted(imports - WINDOWS_IMPORTS)
    if foreign:
        raise SystemExit(f"{library} imports {', '.join(foreign)}: a wheel's DLL may import only system DLLs")
    if "file format pei-x86-64" not in objdump(library):
        raise SystemExit(f"{library} is not a 64-bit x86 DLL")
    return "win_amd64"


def platform_tag(library: Path) -> str:
    if library.name == "Tessivo.dll":
        return windows_tag(library)
    return manylinux_tag(library)


def stage(library: Path, folder: Path) -> None:
    for name in ("pyproject.toml", "setup.py", "README.md"):
        shutil.copy2(PACKAGE / name, folder / name)
    shutil.copytree(
        PACKAGE / "tessivo",
        folder / "tessivo",
        ignore=shutil.ignore_patterns("__pycache__", "*.so*", "*.dll", "*.dylib"),
    )
    # The library under the name the package loads: the SONAME on Linux, the file itself.
    name = "Tessivo.dll" if library.name == "Tessivo.dll" else "libtessivo.so.0"
    shutil.copyfile(library.resolve(), folder / "tessivo" / name)


def build(library: Path, out: Path, platform: str) -> Path:
    out.mkdir(parents=True, exist_ok=True)
    with tempfile.TemporaryDirectory(prefix="tessivo-wheel-") as temporary:
        folder = Path(temporary) / "tessivo"
        folder.mkdir()
        stage(library, folder)
        environment = dict(os.environ, TESSIVO_WHEEL_PLATFORM=platform)
        built = Path(temporary) / "dist"
        command = [sys.executable, "-m", "build", "--wheel", "--no-isolation", "--outdir", str(built), str(folder)]
        done = subprocess.run(command, env=environment, capture_output=True, text=True)
        if done.returncode != 0:
            sys.stderr.write(done.stdout + done.stderr)
            raise SystemExit(f"building the wheel failed ({done.returncode})")
        (wheel,) = built.glob("*.whl")
        target = out / wheel.name
        shutil.move(str(wheel), target)
        return target


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--library", type=Path, required=True, help="libtessivo.so.0 or Tessivo.dll")
    parser.add_argument("--out", type=Path, required=True, help="the folder the wheel goes to")
    parser.add_argument("--platform", help="the platform tag, instead of the one read from the library")
    arguments = parser.parse_args()
    if not arguments.library.is_file():
        raise SystemExit(f"{arguments.library}: no such library")
    platform = arguments.platform or platform_tag(arguments.library)
    print(build(arguments.library, arguments.out, platform))


if __name__ == "__main__":
    main()
