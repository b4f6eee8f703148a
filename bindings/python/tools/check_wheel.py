#!/usr/bin/python3
"""Checks built wheels of the tessivo package: check_wheel.py dist/tessivo-*.whl

For each wheel: the tag in its name is the one its WHEEL file gives and the one its library
earns (tools/build_wheel.py reads that from the library again); the library is inside under the
name the package loads; every file matches its RECORD hash; and, unpacked, the package imports,
its metadata reads back with the package's version, and it finds its own library (a Windows
wheel's as Windows would, by the platform's file name).
"""

from __future__ import annotations

import base64
import csv
import hashlib
import io
import subprocess
import sys
import tempfile
import zipfile
from email.parser import Parser
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
import build_wheel  # noqa: E402

FIND = """
import importlib.metadata, sys
sys.platform = {platform!r}
import tessivo, tessivo._native as native
(distribution,) = importlib.metadata.distributions(path=[{folder!r}])
print(distribution.metadata["Name"], distribution.version, tessivo.__version__, native._bundled())
"""


def fail(wheel: Path, why: str) -> None:
    raise SystemExit(f"{wheel.name}: {why}")


def check_record(wheel: Path, archive: zipfile.ZipFile, info: str) -> None:
    rows = list(csv.reader(io.StringIO(archive.read(f"{info}/RECORD").decode())))
    recorded = {row[0] for row in rows}
    if recorded != set(archive.namelist()):
        fail(wheel, f"RECORD and the archive differ: {sorted(recorded ^ set(archive.namelist()))}")
    for name, digest, _ in rows:
        if not digest:
            continue
        algorithm, expected = digest.split("=", 1)
        actual = base64.urlsafe_b64encode(hashlib.new(algorithm, archive.read(name)).digest()).rstrip(b"=")
        if actual.decode() != expected:
            fail(wheel, f"{name} does not match its RECORD hash")


def check(wheel: Path) -> str:
    name, version, python, abi, platform = wheel.stem.split("-")
    if (name, python, abi) != ("tessivo", "py3", "none"):
        fail(wheel, "not a py3-none wheel of tessivo")
    windows = platform == "win_amd64"
    library = "tessivo/Tessivo.dll" if windows else "tessivo/libtessivo.so.0"
    info = f"tessivo-{version}.dist-info"
    with zipfile.ZipFile(wheel) as archive, tempfile.TemporaryDirectory() as temporary:
        names = set(archive.namelist())
        for needed in (library, "tessivo/__init__.py", "tessivo/py.typed", f"{info}/METADATA", f"{info}/WHEEL"):
            if needed not in names:
                fail(wheel, f"{needed} is missing")
        libraries = sorted(n for n in names if n.endswith((".so.0", ".dll", ".so", ".dylib")))
        if libraries != [library]:
            fail(wheel, f"it carries {libraries}, not {library} alone")
        fields = Parser().parsestr(archive.read(f"{info}/WHEEL").decode())
        if fields["Root-Is-Purelib"] != "false" or fields.get_all("Tag") != [f"py3-none-{platform}"]:
            fail(wheel, f"its WHEEL file says {dict(fields)}")
        metadata = Parser().parsestr(archive.read(f"{info}/METADATA").decode())
        if metadata["Requires-Python"] != ">=3.9":
            fail(wheel, f"Requires-Python is {metadata['Requires-Python']}")
        check_record(wheel, archive, info)

        folder = Path(temporary)
        archive.extractall(folder)
        earned = build_wheel.platform_tag(folder / library)
        if earned != platform:
            fail(wheel, f"it is tagged {platform}, and its library earns {earned}")
        script = FIND.format(platform="win32" if windows else sys.platform, folder=str(folder))
        found = subprocess.run(
            [sys.executable, "-I", "-c", f"import sys; sys.path.insert(0, {str(folder)!r})\n" + script],
            capture_output=True, text=True, cwd=folder,
        )
        if found.returncode != 0:
            fail(wheel, f"unpacked, it does not import:\n{found.stderr}")
        expected = f"tessivo {version} {version} {folder / library}"
        if found.stdout.strip() != expected:
            fail(wheel, f"unpacked, it says {found.stdout.strip()!r}, not {expected!r}")
    return f"{wheel.name}: {library} inside, tagged {platform} as its library earns, imports as tessivo {version}"


def main() -> None:
    wheels = [Path(argument) for argument in sys.argv[1:]]
    if not wheels:
        raise SystemExit("usage: check_wheel.py WHEEL...")
    for wheel in wheels:
        print(check(wheel))


if __name__ == "__main__":
    main()
