"""A refused start names its setting, and refuses what the library itself would refuse."""

from __future__ import annotations

import ctypes
from fractions import Fraction
from pathlib import Path

import pytest

from tessivo import Recorder, SettingsError
from tessivo._native import library
from tessivo._settings import check

VALID = dict(width=64, height=48, fps=30, encoder="h264", audio_rate=48000, channels=2, audio_tracks=1, queue=4,
             drop=False, keyframe_interval=None, video_bitrate_kbps=0, audio_bitrate_kbps=0, flip=None,
             plain_output=False, keep_alpha=False)

# (the Recorder's arguments, the setting named, words of the message, the same fault in the
# native struct when it is one of the library's own rules)
CASES = [
    (dict(channels=3), "channels", "1 or 2 channels", lambda s: setattr(s, "audioChannels", 3)),
    (dict(width=0), "width", "both 0 for no picture", lambda s: setattr(s, "width", 0)),
    (dict(height=-2), "height", "cannot be negative", lambda s: setattr(s, "height", -2)),
    (dict(width=0, height=0, audio_rate=0), "audio_rate", "needs a picture",
     lambda s: (setattr(s, "width", 0), setattr(s, "height", 0), setattr(s, "audioSampleRate", 0))),
    (dict(audio_rate=-1), "audio_rate", "cannot be negative", lambda s: setattr(s, "audioSampleRate", -1)),
    (dict(fps=-30), "fps", "cannot be negative", lambda s: setattr(s, "frameRateNum", -30)),
    (dict(fps=(30, 0)), "fps", "at least 1", lambda s: setattr(s, "frameRateDen", 0)),
    (dict(queue=-1), "queue", "cannot be negative", lambda s: setattr(s, "queueFrames", -1)),
    (dict(audio_tracks=9), "audio_tracks", "at most 8", lambda s: setattr(s, "audioTracks", 9)),
    (dict(audio_tracks=-1), "audio_tracks", "cannot be negative", lambda s: setattr(s, "audioTracks", -1)),
    (dict(keyframe_interval=-1.0), "keyframe_interval", "positive", lambda s: setattr(s, "keyframeIntervalMs", -1)),
    (dict(width=65536, height=16385), "height", "larger than 4 GiB",
     lambda s: (setattr(s, "width", 65536), setattr(s, "height", 16385))),
    (dict(keep_alpha=True), "keep_alpha", "H264 records opaque", lambda s: setattr(s, "keepAlpha", 1)),
    (dict(keep_alpha=True, encoder="vp9"), "keep_alpha", "Matroska and WebM only, not in 'mp4'",
     lambda s: (setattr(s, "keepAlpha", 1), setattr(s, "encoderKind", 7))),
    # Rules of the package alone: a value the struct cannot hold, or one that means nothing.
    (dict(width=2**31), "width", "at most 2147483647", None),
    (dict(width=64.0), "width", "whole number", None),
    (dict(queue=0, drop=True), "drop", "needs a queue", None),
    (dict(encoder="h265"), "encoder", "no encoder kind is named 'h265'", None),
    (dict(encoder=15), "encoder", "15 is not a valid EncoderKind", None),
    (dict(flip="upside down"), "flip", "'vertical' or 'horizontal'", None),
    (dict(fps=float("nan")), "fps", "positive number", None),
    (dict(video_bitrate_kbps=-1), "video_bitrate_kbps", "cannot be negative", None),
]


@pytest.mark.parametrize("arguments, setting, words, native_fault", CASES, ids=[c[1] + ":" + c[2] for c in CASES])
def test_a_refused_start_names_its_setting(tmp_path: Path, ffmpeg: str, arguments, setting, words, native_fault):
    given = dict(VALID, **arguments)
    width, height = given.pop("width"), given.pop("height")
    with pytest.raises(SettingsError) as caught:
        Recorder(tmp_path / "never.mp4", width, height, ffmpeg=ffmpeg, **given)
    assert caught.value.setting == setting
    assert str(caught.value).startswith(setting + ": ")
    assert words in str(caught.value)
    assert not (tmp_path / "never.mp4").exists()
    if native_fault is not None:
        # The library refuses the same fault, so the package's rule is no stricter than its own.
        settings, _ = check(**VALID)
        settings.executablePath = ffmpeg.encode()
        settings.outputPath = str(tmp_path / "native.mp4").encode()
        native_fault(settings)
        started = library().StartRecorder(ctypes.byref(settings))
        library().CleanRecorder(started)
        assert started is None


def test_the_rules_accept_their_edges(tmp_path: Path, ffmpeg: str) -> None:
    # The smallest picture, a sound-only recording, and rates as every type the package takes.
    for fps in (1, 29.97, Fraction(30000, 1001), (60, 1), 0, None):
        settings, checked = check(**dict(VALID, fps=fps))
        assert checked.fps[0] >= 0 and checked.fps[1] >= 1
        started = library().StartRecorder(ctypes.byref(settings))
        assert started
        library().CleanRecorder(started)
    assert check(**dict(VALID, fps=29.97))[1].fps == (2997, 100)
    for alpha in (dict(encoder="ffv1", path="a.mp4"), dict(encoder="vp9", path="a.MKV"),
                  dict(encoder="vp9", path="a", output_format="webm"), dict(width=0, height=0)):
        check(**dict(VALID, keep_alpha=True, **alpha))
    with Recorder(tmp_path / "sound.wav", 0, 0, audio_rate=8000, channels=1, ffmpeg=ffmpeg) as recorder:
        recorder.record_audio(bytes(4 * 800))
        with pytest.raises(ValueError, match="no picture"):
            recorder.record_video(b"")
    assert recorder.stats.audio_sample_frames_accepted == 800
