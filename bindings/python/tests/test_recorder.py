"""The recorder against the real FFmpeg, each recording read back with ffprobe or decoded."""

from __future__ import annotations

import array
import threading
from pathlib import Path

import numpy as np
import pytest

import tessivo
from tessivo import EncoderKind, Finish, FinishError, Recorder, TessivoError

from conftest import wait_until

RATE = 48000


def test_picture_and_sound_from_two_threads_stay_in_step(tmp_path: Path, ffmpeg: str, probe, decode) -> None:
    # A white flash in the picture and a burst of tone in the sound, both at 1.5 s; the sound
    # starts at 0.5 s, fed on a thread of its own, so only the timestamps can line them up.
    fps, seconds, flash = 30, 3, 1.5
    width, height = 160, 96
    out = tmp_path / "sync.mp4"
    with Recorder(out, width, height, fps=fps, audio_rate=RATE, ffmpeg=ffmpeg) as recorder:

        def picture() -> None:
            frame = np.zeros((height, width, 4), np.uint8)
            frame[..., 3] = 255
            for i in range(fps * seconds):
                frame[..., :3] = 250 if flash <= i / fps < flash + 0.1 else 20 + i % 16
                recorder.record_video(frame, i * 1_000_000 // fps)

        def sound() -> None:
            chunk = 1600
            for start in range(RATE // 2, RATE * seconds, chunk):
                t = (start + np.arange(chunk)) / RATE
                loud = (t >= flash) & (t < flash + 0.1)
                mono = np.where(loud, 0.8 * np.sin(2 * np.pi * 1000 * t), 0.0).astype(np.float32)
                recorder.record_audio(np.stack([mono, mono], axis=1), start * 1_000_000 // RATE)

        threads = [threading.Thread(target=picture), threading.Thread(target=sound)]
        for thread in threads:
            thread.start()
        for thread in threads:
            thread.join()
    assert recorder.finish() is Finish.COMPLETE
    assert recorder.stats.video_frames_accepted == fps * seconds
    assert recorder.stats.audio_sample_frames_accepted == RATE * seconds - RATE // 2

    streams = {stream["codec_type"]: stream for stream in probe(out)}
    assert streams["video"]["codec_name"] == "h264"
    assert streams["audio"]["codec_name"] == "aac"
    assert int(streams["video"]["nb_read_frames"]) == fps * seconds
    assert float(streams["audio"]["duration"]) == pytest.approx(seconds, abs=0.05)

    pictures = np.frombuffer(
        decode(out, "-map", "0:v", "-vf", "scale=16:16", "-f", "rawvideo", "-pix_fmt", "gray"), np.uint8
    ).reshape(-1, 256)
    seen = np.argmax(pictures.mean(axis=1) > 128) / fps
    samples = np.frombuffer(decode(out, "-map", "0:a", "-ac", "1", "-f", "f32le"), np.float32)
    heard = np.argmax(np.abs(samples) > 0.25) / RATE
    assert seen == pytest.approx(flash, abs=1.01 / fps)
    assert heard == pytest.approx(seen, abs=0.04)


def test_every_kind_of_buffer_reaches_the_file_unchanged(tmp_path: Path, ffmpeg: str, decode) -> None:
    width, height = 64, 48

    def solid(colour):
        frame = np.empty((height, width, 4), np.uint8)
        frame[...] = (*colour, 255)
        return frame

    def read_only(frame):
        frame.flags.writeable = False
        return frame

    buffers = [
        ("numpy", lambda f: f),
        ("read-only numpy", read_only),
        ("flat numpy", lambda f: f.reshape(-1)),
        ("packed uint32 numpy", lambda f: f.view(np.uint32).reshape(height, width)),
        ("bytes", lambda f: f.tobytes()),
        ("bytearray", lambda f: bytearray(f.tobytes())),
        ("memoryview", memoryview),
        ("array", lambda f: array.array("B", f.tobytes())),
    ]
    colours = [(200, 40, 40), (40, 200, 40), (40, 40, 200), (200, 200, 40), (40, 200, 200), (200, 40, 200),
               (120, 120, 220), (220, 120, 120)]
    out = tmp_path / "buffers.mp4"
    with Recorder(out, width, height, fps=10, encoder=EncoderKind.H264_LOSSLESS, ffmpeg=ffmpeg) as recorder:
        for (_, make), colour in zip(buffers, colours):
            recorder.record_video(make(solid(colour)))

    pictures = np.frombuffer(decode(out, "-f", "rawvideo", "-pix_fmt", "rgb24"), np.uint8)
    pictures = pictures.reshape(-1, height, width, 3)
    assert len(pictures) == len(buffers)
    for (name, _), colour, picture in zip(buffers, colours, pictures):
        assert np.abs(picture[height // 2, width // 2].astype(int) - colour).max() <= 6, name


def test_keep_alpha_records_the_frames_alpha(tmp_path: Path, ffmpeg: str, probe, decode) -> None:
    width, height = 32, 24
    frames = np.random.default_rng(7).integers(0, 256, (3, height, width, 4), np.uint8)
    out = tmp_path / "alpha.mkv"
    with Recorder(out, width, height, fps=10, encoder=EncoderKind.FFV1, keep_alpha=True, ffmpeg=ffmpeg) as recorder:
        for frame in frames:
            recorder.record_video(frame)
    assert probe(out)[0]["pix_fmt"] == "bgra"
    decoded = np.frombuffer(decode(out, "-f", "rawvideo", "-pix_fmt", "rgba"), np.uint8)
    assert np.array_equal(decoded.reshape(frames.shape), frames)


def test_a_refused_call_leaves_the_recording_going(tmp_path: Path, ffmpeg: str, probe) -> None:
    width, height = 32, 16
    good = np.zeros((height, width, 4), np.uint8)
    out = tmp_path / "refusals.mkv"
    with Recorder(out, width, height, fps=25, audio_rate=RATE, channels=2, ffmpeg=ffmpeg) as recorder:
        recorder.record_video(good, 40_000)
        recorder.record_audio(np.zeros((480, 2), np.float32), 40_000)
        cases = [
            (ValueError, "fixed at its start", lambda: recorder.record_video(np.zeros((height, width, 3), np.uint8))),
            (ValueError, "swapped", lambda: recorder.record_video(np.zeros((width, height, 4), np.uint8))),
            (ValueError, "flip='vertical'", lambda: recorder.record_video(good[::-1])),
            (ValueError, "is 2048 bytes; this one has 10", lambda: recorder.record_video(bytes(10))),
            (TypeError, "buffer", lambda: recorder.record_video([0] * good.size)),
            (ValueError, "not later", lambda: recorder.record_video(good, 40_000)),
            (ValueError, "not later", lambda: recorder.record_video(good, 0)),
            (ValueError, "0 to 2**63", lambda: recorder.record_video(good, -5)),
            (TypeError, "microseconds", lambda: recorder.record_video(good, 1.5)),
            (TypeError, "float32", lambda: recorder.record_audio(np.zeros((480, 2), np.float64))),
            (TypeError, "float32", lambda: recorder.record_audio(np.zeros((480, 2), np.int16))),
            (ValueError, "(n, 2)", lambda: recorder.record_audio(np.zeros((480, 1), np.float32))),
            (ValueError, "whole number", lambda: recorder.record_audio(bytes(12))),
            (ValueError, "C-contiguous (ndarray is not C-contiguous); numpy.ascontiguousarray",
             lambda: recorder.record_audio(np.zeros((480, 4), np.float32)[:, ::2])),
            (ValueError, "not later", lambda: recorder.record_audio(np.zeros((480, 2), np.float32), 40_000)),
        ]
        for error, words, call in cases:
            with pytest.raises(error, match=None) as caught:
                call()
            assert words in str(caught.value), str(caught.value)
        recorder.record_video(good, 80_000)
        recorder.record_video(good)  # one output frame after the previous
        recorder.record_audio(array.array("f", [0.0] * 960))
        recorder.record_audio(b"")
    assert recorder.stats.video_frames_accepted == 3
    assert recorder.stats.audio_sample_frames_accepted == 960
    video = [s for s in probe(out) if s["codec_type"] == "video"]
    assert int(video[0]["nb_read_frames"]) >= 3


def test_a_recording_without_a_rate_needs_every_time(tmp_path: Path, ffmpeg: str) -> None:
    with Recorder(tmp_path / "vfr.mkv", 16, 16, fps=None, ffmpeg=ffmpeg) as recorder:
        with pytest.raises(ValueError, match="needs its own timestamp_us"):
            recorder.record_video(bytes(16 * 16 * 4))
        recorder.record_video(bytes(16 * 16 * 4), 0)
        recorder.record_video(bytes(16 * 16 * 4), 123_456)
    assert recorder.fps is None


@pytest.mark.parametrize("queue", [0, 4])
def test_a_dead_ffmpeg_raises_on_the_next_write_with_its_messages(tmp_path: Path, ffmpeg: str, queue: int) -> None:
    # The output's folder is there, so the library starts FFmpeg, which cannot open a folder.
    out = tmp_path / "a-folder.mkv"
    out.mkdir()
    said = "Is a directory"
    frame = np.zeros((64, 64, 4), np.uint8)
    recorder = Recorder(out, 64, 64, fps=30, queue=queue, ffmpeg=ffmpeg)
    try:
        refused = []

        def write_refused() -> bool:
            try:
                recorder.record_video(frame)
            except TessivoError as error:
                refused.append(error)
                return True
            return False

        wait_until(write_refused, 20, "a write refused after FFmpeg's end")
        error = refused[0]
        assert "FFmpeg did not take the frame" in str(error)
        assert said in error.ffmpeg_messages
        assert said in str(error)
        with pytest.raises(FinishError) as finished:
            recorder.finish(10)
        assert finished.value.finish is Finish.FAILED
    finally:
        recorder.close()
    assert said in recorder.messages


def test_leaving_the_block_on_an_exception_finishes_the_file(tmp_path: Path, ffmpeg: str, probe) -> None:
    out = tmp_path / "interrupted.mp4"
    frame = np.full((72, 128, 4), 90, np.uint8)
    with pytest.raises(RuntimeError, match="the simulation diverged"):
        with Recorder(out, 128, 72, fps=30, ffmpeg=ffmpeg) as recorder:
            for i in range(15):
                recorder.record_video(frame)
            raise RuntimeError("the simulation diverged")
    assert recorder.closed
    assert recorder.stats.video_frames_accepted == 15
    (video,) = probe(out)
    assert int(video["nb_read_frames"]) == 15
    with pytest.raises(ValueError, match="closed"):
        recorder.record_video(frame)


def test_finish_reports_a_complete_file(tmp_path: Path, ffmpeg: str, probe) -> None:
    out = tmp_path / "finished.webm"
    recorder = Recorder(out, 64, 32, fps=30, encoder="vp8", ffmpeg=ffmpeg)
    for _ in range(10):
        recorder.record_video(bytes(64 * 32 * 4))
    assert recorder.finish(30) is Finish.COMPLETE
    assert recorder.finish(30) is Finish.COMPLETE
    stats = recorder.stats
    recorder.close()
    recorder.close()
    assert recorder.stats == stats
    assert stats.encoder_in_use is EncoderKind.VP8
    assert [s["codec_name"] for s in probe(out)] == ["vp8"]


# This machine has no GPU encoder: an NVENC recording is made with its fallback, and without one
# the start is refused.
def test_a_hardware_kind_records_with_its_fallback(tmp_path: Path, ffmpeg: str, probe) -> None:
    out = tmp_path / "fallback.mkv"
    with Recorder(out, 256, 256, fps=30, encoder="h264_nvenc", fallback_encoder="vp9", ffmpeg=ffmpeg) as recorder:
        for _ in range(5):
            recorder.record_video(bytes(256 * 256 * 4))
        assert recorder.stats.encoder_in_use is EncoderKind.VP9
    assert [s["codec_name"] for s in probe(out)] == ["vp9"]
    # The probe is the start's: with a format named in the constructor, else at the first frame.
    missing = dict(encoder=EncoderKind.HEVC_NVENC, fallback_encoder=None, ffmpeg=ffmpeg)
    with pytest.raises(tessivo.EncoderUnavailableError) as refused:
        Recorder(tmp_path / "none.mkv", 256, 256, pixel_format="rgba", **missing)
    assert refused.value.refusal is tessivo.Refusal.ENCODER_MISSING
    assert "encoderKind 4 cannot encode here" in refused.value.reason
    with pytest.raises(tessivo.EncoderUnavailableError):
        with Recorder(tmp_path / "none.mkv", 256, 256, **missing) as unnamed:
            unnamed.record_video(bytes(256 * 256 * 4))
    assert unnamed.closed and unnamed.stats.video_frames_accepted == 0
    assert not (tmp_path / "none.mkv").exists()
    encodes, reason = tessivo.probe_encoder("h264_nvenc", ffmpeg)
    assert not encodes and reason
    assert tessivo.probe_encoder(EncoderKind.H264, ffmpeg) == (True, "")


def test_find_ffmpeg_names_the_program_the_library_finds(monkeypatch, ffmpeg: str) -> None:
    monkeypatch.setenv("TESSIVO_FFMPEG", ffmpeg)
    assert tessivo.find_ffmpeg() == ffmpeg


def test_a_full_queue_drops_and_counts_and_the_file_holds_what_was_taken(tmp_path: Path, ffmpeg: str, probe) -> None:
    # One buffer, dropping when it is in use. A 720p I420 frame is more than the pipe holds, so
    # the first one keeps the buffer until FFmpeg has started and read, long after the next call.
    out = tmp_path / "dropped.mkv"
    calls = 60
    frame = np.zeros((720, 1280, 4), np.uint8)
    with Recorder(out, 1280, 720, fps=None, queue=1, drop=True, ffmpeg=ffmpeg) as recorder:
        for i in range(calls):
            recorder.record_video(frame, i * 20_000)
    stats = recorder.stats
    assert stats.video_frames_dropped > 0
    assert stats.video_frames_accepted + stats.video_frames_dropped == calls
    (video,) = probe(out)
    assert int(video["nb_read_frames"]) == stats.video_frames_accepted


def test_a_replay_is_saved_beside_a_stream_that_ends_alone(tmp_path: Path, ffmpeg: str, probe) -> None:
    # Three seconds at 10 fps beside an address nobody answers; after the stop the replay of a
    # second holds from its keyframe on: 1 to 2 s (the keyframe interval).
    out = tmp_path / "beside.mkv"
    replay = tmp_path / "replay.mp4"
    frame = np.zeros((48, 64, 4), np.uint8)
    with Recorder(out, 64, 48, fps=10, ffmpeg=ffmpeg, replay_seconds=1,
                  also_stream_to="rtmp://127.0.0.1:1/live/nobody") as recorder:
        for i in range(30):
            frame[..., :3] = i * 8
            recorder.record_video(frame)
        assert recorder.finish() is Finish.COMPLETE
        assert recorder.save_replay(replay)
    assert int(probe(out)[0]["nb_read_frames"]) == 30
    assert 10 <= int(probe(replay)[0]["nb_read_frames"]) <= 20
    with Recorder(tmp_path / "plain.mkv", 64, 48, fps=10, ffmpeg=ffmpeg) as plain:
        plain.record_video(frame)
        with pytest.raises(ValueError, match="keeps no replay"):
            plain.save_replay(replay)


def test_sound_tracks_from_their_own_threads_are_streams_of_their_own(
    tmp_path: Path, ffmpeg: str, probe, decode
) -> None:
    # Track 0 a 500 Hz tone, track 1 one of 1500 Hz starting 0.5 s late, each from its own thread.
    out = tmp_path / "tracks.mkv"
    with Recorder(out, 32, 16, fps=25, audio_rate=RATE, channels=1, audio_tracks=2, ffmpeg=ffmpeg) as recorder:
        assert recorder.audio_tracks == 2

        def track(index: int, hz: float, first: int) -> None:
            for start in range(first, RATE * 2, 960):
                t = (start + np.arange(960)) / RATE
                samples = (0.3 * np.sin(2 * np.pi * hz * t)).astype(np.float32)
                recorder.record_audio(samples, start * 1_000_000 // RATE, track=index)

        threads = [threading.Thread(target=track, args=(0, 500, 0)),
                   threading.Thread(target=track, args=(1, 1500, RATE // 2))]
        for thread in threads:
            thread.start()
        for i in range(50):
            recorder.record_video(bytes(32 * 16 * 4))
        for thread in threads:
            thread.join()
        for call, words in [
            (lambda: recorder.record_audio(b"", track=2), "0 to 1"),
            (lambda: recorder.record_audio(b"", track=-1), "0 to 1"),
            (lambda: recorder.record_audio(b"", 0, track=1), "not later"),
        ]:
            with pytest.raises(ValueError) as caught:
                call()
            assert words in str(caught.value)
    assert recorder.stats.audio_sample_frames_accepted == RATE * 2 + RATE * 3 // 2

    assert [s["codec_type"] for s in probe(out)] == ["video", "audio", "audio"]
    for index, (own, other) in enumerate([(500, 1500), (1500, 500)]):
        samples = np.frombuffer(decode(out, "-map", f"0:a:{index}", "-f", "f32le"), np.float32)
        spectrum = np.abs(np.fft.rfft(samples[RATE // 2 + 2048 : RATE * 2 - 2048]))
        hz = np.fft.rfftfreq(len(samples[RATE // 2 + 2048 : RATE * 2 - 2048]), 1 / RATE)
        assert spectrum[np.argmin(np.abs(hz - own))] > 10 * spectrum[np.argmin(np.abs(hz - other))], index


def test_quality_speed_and_encoder_options_reach_the_encoder(tmp_path: Path, ffmpeg: str, probe) -> None:
    # Noise at the smallest quality is a fraction of the best's size; the fastest speed records
    # every frame; a profile among the options is the stream's.
    noise = np.random.default_rng(3).integers(0, 256, (10, 96, 128, 3), np.uint8)
    sizes = {}
    for quality in (1, 100):
        out = tmp_path / f"quality-{quality}.mkv"
        with Recorder(out, 128, 96, fps=10, quality=quality, ffmpeg=ffmpeg) as recorder:
            for frame in noise:
                recorder.record_video(frame)
        sizes[quality] = out.stat().st_size
    assert sizes[1] * 4 < sizes[100], sizes

    out = tmp_path / "fast.mp4"
    with Recorder(out, 128, 96, fps=10, speed=10, encoder_options=[("profile", "baseline")], ffmpeg=ffmpeg) as recorder:
        for frame in noise:
            recorder.record_video(frame)
    (video,) = probe(out)
    assert int(video["nb_read_frames"]) == len(noise)
    assert video["profile"] == "Constrained Baseline"


def test_a_pause_leaves_out_what_it_is_given_and_the_recording_goes_on(tmp_path: Path, ffmpeg: str, probe,
                                                                       decode) -> None:
    # 30 frames, 30 while paused, 30 more: on the frames' own times the file holds 60, two seconds.
    out = tmp_path / "paused.mkv"
    frame = np.zeros((48, 64, 4), np.uint8)
    with Recorder(out, 64, 48, fps=30, audio_rate=48000, ffmpeg=ffmpeg) as recorder:
        for i in range(90):
            if i == 30:
                recorder.pause()
                recorder.pause()
            if i == 60:
                recorder.resume()
            recorder.record_video(frame, i * 1_000_000 // 30)
            recorder.record_audio(np.zeros((1600, 2), np.float32), i * 1_000_000 // 30)
        stats = recorder.stats
        with pytest.raises(TypeError):
            recorder.pause(1)
    assert (stats.video_frames_accepted, stats.video_frames_dropped) == (60, 30)
    assert stats.audio_sample_frames_accepted == 60 * 1600
    assert stats.part_index == 0
    video, _ = probe(out)
    assert int(video["nb_read_frames"]) == 60
    samples = decode(out, "-map", "0:a", "-ac", "1", "-f", "f32le")
    assert len(samples) / 4 / RATE == pytest.approx(2.0, abs=0.05)
    with pytest.raises(ValueError, match="closed"):
        recorder.pause(False)


def test_a_chapter_reaches_the_library(tmp_path: Path, ffmpeg: str) -> None:
    frame = np.zeros((48, 64, 4), np.uint8)
    with Recorder(tmp_path / "marked.mkv", 64, 48, ffmpeg=ffmpeg) as recorder:
        recorder.record_video(frame)
        assert isinstance(recorder.add_chapter("Intro"), bool)
        assert isinstance(recorder.add_chapter(), bool)
        with pytest.raises(ValueError, match="NUL"):
            recorder.add_chapter("a\0b")
        with pytest.raises(TypeError):
            recorder.add_chapter(b"Intro")
    # FLV carries no chapters.
    with Recorder(tmp_path / "plain.flv", 64, 48, ffmpeg=ffmpeg) as recorder:
        recorder.record_video(frame)
        assert recorder.add_chapter("Intro") is False
