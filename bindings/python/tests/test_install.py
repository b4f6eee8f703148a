"""The package as a user installs it: a wheel, and the source folder, each into a fresh venv."""

from __future__ import annotations

import json
import os
import shutil
import subprocess
import sys
from pathlib import Path

import pytest

import tessivo

SOURCE = Path(__file__).resolve().parent.parent

RECORDING = """
import json, sys, numpy, tessivo
frame = numpy.empty((48, 64, 4), numpy.uint8)
frame[...] = (30, 60, 90, 255)
with tessivo.Recorder(sys.argv[1], 64, 48, fps=30, audio_rate=48000, ffmpeg=sys.argv[2]) as recorder:
    for i in range(30):
        recorder.record_video(frame)
        recorder.record_audio(bytes(4 * 2 * 1600))
print(json.dumps({"library": tessivo.library_path(), "module": tessivo.__file__,
                  "frames": recorder.stats.video_frames_accepted}))
"""


def _run(command, **options) -> subprocess.CompletedProcess:
    options.setdefault("env", _environment())
    done = subprocess.run(command, capture_output=True, text=True, timeout=240, **options)
    assert done.returncode == 0, f"{command} failed:\n{done.stdout}\n{done.stderr}"
    return done


def _venv(folder: Path, *options: str) -> Path:
    _run([sys.executable, "-m", "venv", *options, str(folder)])
    return folder / ("Scripts" if os.name == "nt" else "bin") / "python"


def _environment(**extra: str) -> dict:
    environment = {k: v for k, v in os.environ.items() if k not in ("TESSIVO_LIBRARY", "PYTHONPATH")}
    environment.update(extra)
    return environment


def _wheel(tmp_path: Path) -> Path:
    given = os.environ.get("TESSIVO_TEST_WHEEL")
    if given:
        return Path(given)
    # A wheel of the library under test, which links the system's libraries: for this machine only.
    built = _run(
        [sys.executable, str(SOURCE / "tools" / "build_wheel.py"), "--library", tessivo.library_path(),
         "--out", str(tmp_path / "dist"), "--platform", "linux_x86_64"]
    )
    return Path(built.stdout.strip().splitlines()[-1])


def _records(python: Path, tmp_path: Path, ffmpeg: str, probe, environment: dict) -> dict:
    out = tmp_path / "installed.mp4"
    done = _run([str(python), "-c", RECORDING, str(out), ffmpeg], env=environment, cwd=tmp_path)
    report = json.loads(done.stdout)
    assert report["frames"] == 30
    assert sorted(s["codec_type"] for s in probe(out)) == ["audio", "video"]
    return report


@pytest.mark.skipif(sys.platform != "linux", reason="the wheel built here is a Linux one")
def test_a_fresh_venv_installs_the_wheel_and_records_with_its_library(tmp_path: Path, ffmpeg: str, probe) -> None:
    # Without an index, numpy is Debian's, seen through the system's site-packages, as the README says.
    wheel = _wheel(tmp_path)
    python = _venv(tmp_path / "venv", "--system-site-packages")
    _run([str(python), "-m", "pip", "install", "--no-index", "--find-links", str(wheel.parent), "--quiet", "tessivo"],
         env=_environment())
    report = _records(python, tmp_path, ffmpeg, probe, _environment())
    installed = Path(report["module"]).parent
    assert Path(report["library"]).parent == installed
    assert str(installed).startswith(str(tmp_path / "venv"))


def test_pip_installs_the_source_folder(tmp_path: Path, ffmpeg: str, probe) -> None:
    # From a copy, so that pip's building in place leaves nothing in the source tree; the venv
    # sees the system's setuptools and wheel, which pip cannot fetch here.
    copy = tmp_path / "python"
    shutil.copytree(SOURCE, copy, ignore=shutil.ignore_patterns("build", "dist", "*.egg-info", "__pycache__"))
    python = _venv(tmp_path / "venv", "--system-site-packages")
    _run([str(python), "-m", "pip", "install", "--no-index", "--no-build-isolation", "--quiet", str(copy)],
         env=_environment())
    report = _records(python, tmp_path, ffmpeg, probe, _environment(TESSIVO_LIBRARY=tessivo.library_path()))
    assert report["library"] == tessivo.library_path()
    assert str(Path(report["module"])).startswith(str(tmp_path / "venv"))
