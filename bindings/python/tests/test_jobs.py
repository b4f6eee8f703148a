"""The one-shot jobs: a join, a still and an image sequence, and a failed job's messages."""

from __future__ import annotations

from pathlib import Path

import numpy as np
import pytest

import tessivo
from tessivo import Recorder, TessivoError


def test_join_still_and_sequence(tmp_path: Path, ffmpeg: str, probe) -> None:
    video, sound, joined = tmp_path / "picture.mp4", tmp_path / "sound.wav", tmp_path / "joined.mp4"
    with Recorder(video, 64, 48, fps=10, ffmpeg=ffmpeg) as recorder:
        for i in range(20):
            recorder.record_video(np.full((48, 64, 4), i * 10, np.uint8))
    with Recorder(sound, 0, 0, audio_rate=48000, channels=2, ffmpeg=ffmpeg) as recorder:
        recorder.record_audio(np.zeros((96000, 2), np.float32))

    tessivo.mux(joined, video, sound, ffmpeg=ffmpeg)
    assert sorted(s["codec_type"] for s in probe(joined)) == ["audio", "video"]

    still = tmp_path / "still.png"
    tessivo.extract_still(still, joined, 1, 32, 24, ffmpeg=ffmpeg)
    (picture,) = probe(still)
    assert (picture["width"], picture["height"]) == (32, 24)

    for i in range(5):
        header = b"P6 16 16 255\n"
        (tmp_path / f"frame{i:03d}.ppm").write_bytes(header + bytes([i * 50, 0, 0]) * 256)
    sequence = tmp_path / "sequence.mkv"
    tessivo.encode_sequence(sequence, tmp_path / "frame%03d.ppm", fps=5, encoder="ffv1", ffmpeg=ffmpeg)
    (encoded,) = probe(sequence)
    assert (encoded["codec_name"], int(encoded["nb_read_frames"])) == ("ffv1", 5)


@pytest.mark.parametrize(
    "job",
    [
        lambda tmp, ffmpeg: tessivo.mux(tmp / "out.mp4", tmp / "absent.mp4", ffmpeg=ffmpeg),
        lambda tmp, ffmpeg: tessivo.extract_still(tmp / "out.png", tmp / "absent.mp4", 0, 8, 8, ffmpeg=ffmpeg),
        lambda tmp, ffmpeg: tessivo.encode_sequence(tmp / "out.mp4", tmp / "absent%03d.png", ffmpeg=ffmpeg),
    ],
    ids=["mux", "extract_still", "encode_sequence"],
)
def test_a_failed_job_raises_with_what_ffmpeg_said(tmp_path: Path, ffmpeg: str, job) -> None:
    with pytest.raises(TessivoError, match="did not exit with code 0") as caught:
        job(tmp_path, ffmpeg)
    assert "absent" in caught.value.ffmpeg_messages
    assert "FFmpeg said:" in str(caught.value)
