"""The ctypes view of the ABI, and where the package finds the library."""

from __future__ import annotations

import ctypes
import os
import shutil
import subprocess
import sys
from pathlib import Path

import pytest

import tessivo
from tessivo import _native

PACKAGE = Path(tessivo.__file__).resolve().parent


def test_the_structs_have_the_c_compilers_layout() -> None:
    program = os.environ.get("TESSIVO_TEST_LAYOUT")
    if not program:
        pytest.skip("TESSIVO_TEST_LAYOUT names no layout program")
    printed = subprocess.run([program], check=True, capture_output=True, text=True).stdout.split()
    expected = dict(line.split("=") for line in printed)
    structs = {"TessivoRecorderSettings": _native.RecorderSettings, "TessivoRecorderStats": _native.RecorderStats}
    seen = {}
    for c_name, struct in structs.items():
        for field, *_ in struct._fields_:
            seen[f"{c_name}.{field}"] = str(getattr(struct, field).offset)
        seen[f"{c_name}.sizeof"] = str(ctypes.sizeof(struct))
    assert seen == {key: value for key, value in expected.items()}


def _loaded_by_a_fresh_python(package_parent: Path, environment: dict,
                              script: str = "import tessivo; print(tessivo.library_path())") -> subprocess.CompletedProcess:
    env = {k: v for k, v in os.environ.items() if k not in ("TESSIVO_LIBRARY", "PYTHONPATH")}
    env.update(environment, PYTHONPATH=str(package_parent), PYTHONDONTWRITEBYTECODE="1")
    return subprocess.run([sys.executable, "-c", script], capture_output=True, text=True, env=env, cwd=package_parent)


def test_the_package_loads_its_own_library_first_then_the_named_one(tmp_path: Path) -> None:
    built = Path(tessivo.library_path())
    copy = tmp_path / "copy"
    shutil.copytree(PACKAGE, copy / "tessivo", ignore=shutil.ignore_patterns("__pycache__"))

    named_file = _loaded_by_a_fresh_python(copy, {"TESSIVO_LIBRARY": str(built)})
    named_folder = _loaded_by_a_fresh_python(copy, {"TESSIVO_LIBRARY": str(built.parent)})
    assert named_file.stdout.strip() == str(built), named_file.stderr
    assert Path(named_folder.stdout.strip()).parent == built.parent, named_folder.stderr

    wrong = _loaded_by_a_fresh_python(copy, {"TESSIVO_LIBRARY": str(tmp_path / "nowhere.so")})
    assert wrong.returncode != 0
    assert "LibraryNotFoundError: TESSIVO_LIBRARY=" in wrong.stderr

    inside = copy / "tessivo" / _native._file_names()[0]
    shutil.copyfile(built, inside)
    bundled = _loaded_by_a_fresh_python(copy, {"TESSIVO_LIBRARY": str(tmp_path / "nowhere.so")})
    assert bundled.stdout.strip() == str(inside), bundled.stderr


def test_without_any_library_the_error_says_where_it_looked(tmp_path: Path) -> None:
    # Asked of a fresh process: this one has loaded the library already.
    system = subprocess.run(
        [sys.executable, "-c", f"import ctypes; ctypes.CDLL({_native._file_names()[0]!r})"],
        capture_output=True,
        env={"PATH": os.environ.get("PATH", "")},
    )
    if system.returncode == 0:
        pytest.skip("this system has a Tessivo library of its own")
    copy = tmp_path / "copy"
    shutil.copytree(PACKAGE, copy / "tessivo", ignore=shutil.ignore_patterns("__pycache__"))
    found = _loaded_by_a_fresh_python(copy, {"LD_LIBRARY_PATH": ""})
    assert found.returncode != 0
    assert "none inside the package, TESSIVO_LIBRARY is not set" in found.stderr
    # Importing alone needs no library.
    imported = subprocess.run(
        [sys.executable, "-c", "import tessivo, sys; sys.exit(0)"],
        env={"PYTHONPATH": str(copy), "PATH": os.environ.get("PATH", "")},
    )
    assert imported.returncode == 0


def test_the_package_and_the_library_share_a_version() -> None:
    version = os.environ.get("TESSIVO_TEST_PROJECT_VERSION")
    if not version:
        pytest.skip("TESSIVO_TEST_PROJECT_VERSION is not set")
    assert tessivo.__version__ == version
    assert tessivo.library_version() == tuple(int(part) for part in version.split("."))
    assert tessivo.library_version() >= tessivo.OLDEST_LIBRARY


@pytest.mark.parametrize(
    "variable, told",
    [
        ("TESSIVO_TEST_OLDER_LIBRARY", "is version 0.3.9;"),
        ("TESSIVO_TEST_UNVERSIONED_LIBRARY", "is older than 0.4.0 (it has no Tessivo_GetVersion);"),
    ],
)
def test_an_older_library_is_refused_by_its_version(variable: str, told: str) -> None:
    older = os.environ.get(variable)
    if not older:
        pytest.skip(f"{variable} names no stand-in library")
    # Every way in meets the refusal, and a later call meets it again.
    script = """
import tessivo
for call in (tessivo.library_version, lambda: tessivo.Recorder(None, 16, 16, replay_seconds=1),
             tessivo.library_version):
    try:
        call()
    except tessivo.LibraryVersionError as error:
        print(error)
"""
    done = _loaded_by_a_fresh_python(PACKAGE.parent, {"TESSIVO_LIBRARY": older}, script)
    lines = done.stdout.splitlines()
    assert done.returncode == 0 and len(lines) == 3, done.stderr
    expected = f"The Tessivo library {older} {told} this package (tessivo {tessivo.__version__}) needs Tessivo 0.4.0 or newer"
    assert lines == [expected] * 3
