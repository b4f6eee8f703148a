"""A refused start carries the library's refusal and reason; the package converts, never judges."""

from __future__ import annotations

from fractions import Fraction
from pathlib import Path

import pytest

import tessivo
from tessivo import Recorder, RecorderRefused, Refusal, SettingsError, check_settings

VALID = dict(width=64, height=48, fps=30, encoder="h264", audio_rate=48000, channels=2, queue=4)

# (the Recorder's arguments, the refusal, the C field its reason names, the parameter it maps to)
REFUSED = [
    (dict(channels=3), Refusal.SETTINGS, "audioChannels", "channels"),
    (dict(height=-2), Refusal.SETTINGS, "height", None),
    (dict(width=0, height=0, audio_rate=0), Refusal.SETTINGS, "audioSampleRate", None),
    (dict(fps=(30, 0)), Refusal.SETTINGS, "frameRateDen", "fps"),
    (dict(video_bitrate_kbps=-1), Refusal.SETTINGS, "videoBitrateKbps", "video_bitrate_kbps"),
    (dict(queue=-1), Refusal.SETTINGS, "queueFrames", "queue"),
    (dict(audio_tracks=9), Refusal.SETTINGS, "audioTracks", "audio_tracks"),
    (dict(keyframe_interval=-1.0), Refusal.SETTINGS, "keyframeIntervalMs", "keyframe_interval"),
    (dict(width=65536, height=16385), Refusal.SETTINGS, "4 GiB", None),
    (dict(replay_seconds=86401), Refusal.SETTINGS, "replaySeconds", "replay_seconds"),
    (dict(path=None), Refusal.SETTINGS, "outputPath", "path"),
    (dict(keep_alpha=True), Refusal.SETTINGS, "keepAlpha", "keep_alpha"),
    # The reason quotes the path, and names the output before keepAlpha.
    (dict(keep_alpha=True, encoder="vp9"), Refusal.CONTAINER, "keepAlpha", "path"),
    (dict(replay_seconds=2, encoder="vp9"), Refusal.CONTAINER, "encoderKind", "replay_seconds"),
    (dict(quality=101), Refusal.SETTINGS, "quality", "quality"),
    (dict(speed=11), Refusal.SETTINGS, "speed", "speed"),
    (dict(encoder_options={"vf": "hflip"}), Refusal.SETTINGS, "encoderOptions", "encoder_options"),
    (dict(keep_alpha=True, encoder="ffv1", pixel_format="rgb24"), Refusal.SETTINGS, "keepAlpha", "keep_alpha"),
    (dict(pixel_format="bgr24", row_bytes=100), Refusal.SETTINGS, "rowBytes", "row_bytes"),
]


@pytest.mark.parametrize("arguments, refusal, field, setting", REFUSED, ids=[f"{c[2]}-{c[3]}" for c in REFUSED])
def test_a_refused_start_carries_the_librarys_refusal(tmp_path: Path, ffmpeg: str, arguments, refusal, field,
                                                      setting) -> None:
    out = tmp_path / "never.mp4"
    given = {**VALID, "path": out, **arguments}
    path, width, height = given.pop("path"), given.pop("width"), given.pop("height")
    with pytest.raises(RecorderRefused) as caught:
        Recorder(path, width, height, ffmpeg=ffmpeg, **given)
    error = caught.value
    assert error.refusal is refusal, error
    assert field in error.reason
    assert str(error) == error.reason
    # The settings refusals are still the SettingsError (a ValueError) they always were.
    assert isinstance(error, SettingsError) and isinstance(error, ValueError)
    if setting is not None:
        assert error.setting == setting
    assert not out.exists()
    # The check asks the same rules without starting anything.
    assert check_settings(path, width, height, ffmpeg=ffmpeg, **given) == (refusal, error.reason)


# Values no field of the settings can hold: the package's own errors, before the library.
UNCONVERTIBLE = [
    (dict(width=64.0), "width", "whole number"),
    (dict(width=2**31), "width", "at most 2147483647"),
    (dict(encoder="h265"), "encoder", "no encoder kind is named 'h265'"),
    (dict(flip="upside down"), "flip", "'vertical' or 'horizontal'"),
    (dict(fps=float("nan")), "fps", "finite"),
    (dict(fps=Fraction(1, 2**32)), "fps", "32-bit"),
    (dict(keyframe_interval=0.0001), "keyframe_interval", "None is the default"),
    (dict(drop="yes"), "drop", "True or False"),
    (dict(path="a\0b.mp4"), "path", "NUL"),
    (dict(pixel_format="rgb"), "pixel_format", "no pixel format is named 'rgb'"),
    (dict(pixel_format=9), "pixel_format", "9 is not a valid PixelFormat"),
    (dict(quality=50.0), "quality", "whole number"),
    (dict(encoder_options="crf=20"), "encoder_options", "a dict or a list of (name, value) pairs"),
    (dict(encoder_options=[("crf", "20", "x")]), "encoder_options", "(name, value) pairs"),
    (dict(encoder_options={"crf": None}), "encoder_options", "a str (or a number)"),
    (dict(encoder_options={"x264-params": "a\0b"}), "encoder_options", "NUL"),
    (dict(index_first=1), "index_first", "True or False"),
    (dict(split_seconds=1.5), "split_seconds", "whole number"),
    (dict(split_bytes=2**63), "split_bytes", "at most 9223372036854775807"),
]


@pytest.mark.parametrize("arguments, setting, words", UNCONVERTIBLE, ids=[c[2] for c in UNCONVERTIBLE])
def test_a_value_without_a_field_names_its_parameter(tmp_path: Path, ffmpeg: str, arguments, setting, words) -> None:
    given = {**VALID, "path": tmp_path / "never.mp4", **arguments}
    path, width, height = given.pop("path"), given.pop("width"), given.pop("height")
    for call in (Recorder, check_settings):
        with pytest.raises(SettingsError) as caught:
            call(path, width, height, ffmpeg=ffmpeg, **given)
        assert not isinstance(caught.value, RecorderRefused)
        assert caught.value.setting == setting
        assert str(caught.value).startswith(setting + ": ") and words in str(caught.value)


def test_the_library_takes_every_form_the_package_converts(tmp_path: Path, ffmpeg: str) -> None:
    for fps in (1, 29.97, Fraction(30000, 1001), (60, 1), 0, None):
        assert check_settings(tmp_path / "a.mp4", 64, 48, fps, ffmpeg=ffmpeg) == (Refusal.NONE, "")
    for alpha in (dict(encoder="ffv1", path="a.mkv"), dict(encoder="vp9", path="a.MKV"),
                  dict(encoder="vp9", path="a", output_format="webm"), dict(width=0, height=0, audio_rate=8000)):
        given = dict(VALID, keep_alpha=True, **alpha)
        path, width, height = tmp_path / given.pop("path", "a.mkv"), given.pop("width"), given.pop("height")
        assert check_settings(path, width, height, **given) == (Refusal.NONE, ""), alpha
    # A replay alone needs no output.
    assert check_settings(None, 64, 48, replay_seconds=5) == (Refusal.NONE, "")
    for pictures in (dict(pixel_format=tessivo.PixelFormat.NV12), dict(pixel_format="BGRA", row_bytes=64 * 4 + 8),
                     dict(quality=100, speed=10), dict(quality=1, speed=1),
                     dict(encoder_options={"profile": "baseline", "crf": 20}),
                     dict(encoder_options=[("-tune", "animation"), ("x264-params", "ref=1")]),
                     dict(index_first=True), dict(split_seconds=60, split_bytes=2**40)):
        assert check_settings(tmp_path / "a.mp4", 64, 48, **pictures) == (Refusal.NONE, ""), pictures
    with pytest.raises(TypeError):
        check_settings(tmp_path / "a.mp4", 64, 48, colour="red")
    with Recorder(tmp_path / "sound.wav", 0, 0, audio_rate=8000, channels=1, ffmpeg=ffmpeg) as recorder:
        recorder.record_audio(bytes(4 * 800))
        with pytest.raises(ValueError, match="no picture"):
            recorder.record_video(b"")
    assert recorder.stats.audio_sample_frames_accepted == 800
    assert recorder.fps == Fraction(30)


@pytest.mark.parametrize("case", ["no such program", "no such folder"])
def test_a_start_that_cannot_run_is_refused_with_the_systems_words(tmp_path: Path, ffmpeg: str, case: str) -> None:
    program, out, refusal = ffmpeg, tmp_path / "missing" / "out.mp4", Refusal.OUTPUT
    if case == "no such program":
        program, out, refusal = str(tmp_path / "no-ffmpeg"), tmp_path / "out.mp4", Refusal.FFMPEG_NOT_STARTED
    with pytest.raises(RecorderRefused) as caught:
        Recorder(out, 64, 48, ffmpeg=program)
    assert caught.value.refusal is refusal
    assert str(Path(program if refusal is Refusal.FFMPEG_NOT_STARTED else out.parent)) in caught.value.reason
    assert not isinstance(caught.value, SettingsError)
    assert isinstance(caught.value, tessivo.TessivoError)


def test_no_ffmpeg_to_find_is_refused_as_not_found(tmp_path: Path, monkeypatch) -> None:
    monkeypatch.delenv("TESSIVO_FFMPEG", raising=False)
    monkeypatch.setenv("PATH", str(tmp_path / "nothing"))
    assert tessivo.find_ffmpeg() is None
    with pytest.raises(tessivo.FFmpegNotFoundError) as caught:
        Recorder(tmp_path / "x.mp4", 16, 16)
    assert isinstance(caught.value, RecorderRefused)
    assert caught.value.refusal is Refusal.FFMPEG_NOT_FOUND and caught.value.reason
