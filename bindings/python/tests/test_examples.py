"""The example and the benchmark still run: short runs, whose figures nobody reads."""

from __future__ import annotations

import os
import subprocess
import sys
from pathlib import Path

SOURCE = Path(__file__).resolve().parent.parent


def _run(*command: str, cwd: Path) -> str:
    done = subprocess.run([sys.executable, *command], capture_output=True, text=True, timeout=240, cwd=cwd,
                          env=dict(os.environ, PYTHONPATH=str(SOURCE)))
    assert done.returncode == 0, done.stdout + done.stderr
    return done.stdout


def test_the_animation_example_records_picture_and_sound(tmp_path: Path, ffmpeg: str, probe) -> None:
    out = tmp_path / "animation.mp4"
    said = _run(str(SOURCE / "examples" / "animation.py"), str(out), "--seconds", "1", "--size", "320x180",
                "--ffmpeg", ffmpeg, cwd=tmp_path)
    assert "60 frames of 320x180" in said
    streams = {s["codec_type"]: s for s in probe(out)}
    assert int(streams["video"]["nb_read_frames"]) == 60
    assert float(streams["audio"]["duration"]) >= 0.99


def test_the_benchmark_runs_every_writer(tmp_path: Path, ffmpeg: str) -> None:
    said = _run(str(SOURCE / "bench" / "recorder_bench.py"), "--quick", "--sizes", "720p",
                "--encoders", "h264_lossless", "--ffmpeg", ffmpeg, cwd=tmp_path)
    for writer in ("popen_rgba", "tessivo_q8", "tessivo_q0"):
        assert f"| 720p | h264_lossless | `{writer}` |" in said
