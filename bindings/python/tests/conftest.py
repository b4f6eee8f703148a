"""What the tests share: the FFmpeg they record with, and ffprobe and ffmpeg to read files back.

The package under test is the one on ``sys.path`` (ctest puts the source tree there); the
library is the one ``TESSIVO_LIBRARY`` names (ctest names the one it built).
"""

from __future__ import annotations

import json
import os
import shutil
import subprocess
import time
from pathlib import Path
from typing import Callable, Dict, List

import pytest


def _tool(variable: str, name: str) -> str:
    found = os.environ.get(variable) or shutil.which(name)
    if not found:
        pytest.skip(f"no {name} (set {variable})")
    return found


@pytest.fixture(scope="session")
def ffmpeg() -> str:
    return _tool("TESSIVO_TEST_FFMPEG", "ffmpeg")


@pytest.fixture(scope="session")
def ffprobe() -> str:
    return _tool("TESSIVO_TEST_FFPROBE", "ffprobe")


@pytest.fixture(scope="session")
def probe(ffprobe: str) -> Callable[[Path], List[Dict[str, object]]]:
    """The streams of a file as ffprobe counts them: codec_type, codec_name, nb_read_frames..."""

    def streams(path: Path) -> List[Dict[str, object]]:
        done = subprocess.run(
            [ffprobe, "-v", "error", "-count_frames", "-show_streams", "-of", "json", str(path)],
            capture_output=True,
            text=True,
            timeout=120,
        )
        assert done.returncode == 0, f"ffprobe cannot read {path}: {done.stderr}"
        return json.loads(done.stdout)["streams"]

    return streams


@pytest.fixture(scope="session")
def decode(ffmpeg: str) -> Callable[..., bytes]:
    """Raw output of FFmpeg decoding one stream of a file: decode(path, "-map", "0:v", ...)."""

    def run(path: Path, *options: str) -> bytes:
        done = subprocess.run(
            [ffmpeg, "-v", "error", "-i", str(path), *options, "-"],
            capture_output=True,
            timeout=120,
        )
        assert done.returncode == 0, done.stderr.decode(errors="replace")
        return done.stdout

    return run


def wait_until(condition: Callable[[], bool], seconds: float, what: str) -> None:
    """Waits for a condition, failing with `what` when the deadline passes first."""
    deadline = time.monotonic() + seconds
    while not condition():
        if time.monotonic() > deadline:
            pytest.fail(f"not within {seconds} s: {what}")
        time.sleep(0.01)
