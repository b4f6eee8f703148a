"""Frames of every pixel format, the buffers a recorder refuses and why, and borrowed frames."""

from __future__ import annotations

import gc
from pathlib import Path

import numpy as np
import pytest

import tessivo
from tessivo import EncoderKind, PixelFormat, Recorder

WIDTH, HEIGHT = 64, 48
RED = (255, 0, 0)
# Red as BT.601 limited range: Y, U (Cb), V (Cr).
RED_YUV = (81, 90, 240)


def _packed(*pixel: int) -> np.ndarray:
    frame = np.empty((HEIGHT, WIDTH, len(pixel)), np.uint8)
    frame[...] = pixel
    return frame


def _i420(y: int, u: int, v: int) -> np.ndarray:
    chroma = (HEIGHT // 2) * (WIDTH // 2)
    return np.concatenate([np.full(WIDTH * HEIGHT, y), np.full(chroma, u), np.full(chroma, v)]).astype(np.uint8)


def _nv12(y: int, u: int, v: int) -> np.ndarray:
    chroma = (HEIGHT // 2) * (WIDTH // 2)
    return np.concatenate([np.full(WIDTH * HEIGHT, y), np.tile([u, v], chroma)]).astype(np.uint8)


def _wide(frame: np.ndarray) -> np.ndarray:
    """The frame as the left half of an image twice as wide, whose rows are twice as long."""
    image = np.zeros((frame.shape[0], frame.shape[1] * 2, *frame.shape[2:]), np.uint8)
    image[:, : frame.shape[1]] = frame
    return image[:, : frame.shape[1]]


# (pixel_format given, row_bytes, the frame, the colour it decodes to, the format the recorder records)
FORMATS = [
    ("rgba", 0, _packed(255, 0, 0, 255), RED, PixelFormat.RGBA),
    ("bgra", 0, _packed(0, 0, 255, 255), RED, PixelFormat.BGRA),
    ("rgb24", 0, _packed(*RED), RED, PixelFormat.RGB24),
    ("bgr24", 0, _packed(0, 0, 255), RED, PixelFormat.BGR24),
    ("gray8", 0, np.full((HEIGHT, WIDTH), 128, np.uint8), (128, 128, 128), PixelFormat.GRAY8),
    ("i420", 0, _i420(*RED_YUV), RED, PixelFormat.I420),
    ("nv12", 0, _nv12(*RED_YUV).tobytes(), RED, PixelFormat.NV12),
    (PixelFormat.BGR24, WIDTH * 6, _wide(_packed(0, 0, 255)), RED, PixelFormat.BGR24),
    ("rgba", WIDTH * 8, _wide(_packed(255, 0, 0, 255)), RED, PixelFormat.RGBA),
    # Without a format named, the first frame's shape says it.
    (None, 0, _packed(255, 0, 0, 255), RED, PixelFormat.RGBA),
    (None, 0, _packed(*RED), RED, PixelFormat.RGB24),
    (None, 0, np.full((HEIGHT, WIDTH), 128, np.uint8), (128, 128, 128), PixelFormat.GRAY8),
    (None, 0, _packed(*RED).tobytes(), RED, PixelFormat.RGB24),
    (None, WIDTH * 6, _wide(_packed(*RED)), RED, PixelFormat.RGB24),
]


@pytest.mark.parametrize("named, row_bytes, frame, colour, recorded", FORMATS,
                         ids=[f"{c[0]}-{c[1]}-{type(c[2]).__name__}" for c in FORMATS])
def test_every_format_records_its_colours(tmp_path: Path, ffmpeg: str, decode, named, row_bytes, frame, colour,
                                          recorded) -> None:
    out = tmp_path / "format.mkv"
    with Recorder(out, WIDTH, HEIGHT, fps=10, pixel_format=named, row_bytes=row_bytes, ffmpeg=ffmpeg) as recorder:
        assert recorder.pixel_format == (None if named is None else PixelFormat.of(named))
        for _ in range(3):
            recorder.record_video(frame)
        assert recorder.pixel_format is recorded
        assert recorder.frame_bytes == recorded_bytes(recorded, row_bytes)
    pictures = np.frombuffer(decode(out, "-f", "rawvideo", "-pix_fmt", "rgb24"), np.uint8).reshape(-1, HEIGHT, WIDTH, 3)
    assert len(pictures) == 3
    middle = pictures[:, HEIGHT // 2, WIDTH // 2]
    assert np.abs(middle.astype(int) - colour).max() <= 8, middle[0]


def recorded_bytes(format: PixelFormat, row_bytes: int) -> int:
    row = row_bytes or WIDTH * format.bytes_per_pixel
    planes = {PixelFormat.I420: 1.5, PixelFormat.NV12: 1.5}.get(format, 1)
    return int(row * HEIGHT * planes)


# (pixel_format, row_bytes, the frame, the error, words of its message)
WRONG_FRAMES = [
    ("gray8", 0, np.zeros((HEIGHT, WIDTH), np.float32), TypeError, "uint8 bytes; this one has dtype float32"),
    ("gray8", 0, np.zeros((HEIGHT, WIDTH), np.float32), TypeError, "(frame * 255).clip(0, 255)"),
    ("rgba", 0, np.zeros((HEIGHT, WIDTH, 4), np.int16), TypeError, "dtype int16"),
    ("rgb24", 0, np.zeros((HEIGHT, WIDTH), np.uint32), TypeError, "uint8 bytes; this one has dtype uint32"),
    ("rgba", 0, np.zeros((HEIGHT, WIDTH * 2, 4), np.uint8)[:, ::2], ValueError, "side by side"),
    ("rgba", 0, _packed(0, 0, 255, 255)[..., ::-1], ValueError, "pixel_format='bgr24' or 'bgra'"),
    ("rgba", 0, np.zeros((HEIGHT, WIDTH * 2, 4), np.uint8)[:, :WIDTH], ValueError,
     f"rows are {WIDTH * 8} bytes apart (a slice of a wider image?); the recorder takes rows {WIDTH * 4} bytes apart. "
     f"A recorder made with row_bytes={WIDTH * 8}"),
    ("rgba", 0, np.zeros((HEIGHT, WIDTH, 4), np.uint8)[::-1], ValueError, "flip='vertical'"),
    ("rgb24", 0, np.zeros((HEIGHT, WIDTH, 4), np.uint8), ValueError, "fixed at its start"),
    ("rgb24", 0, np.zeros((WIDTH, HEIGHT, 3), np.uint8), ValueError, "swapped"),
    ("i420", 0, np.zeros(WIDTH * HEIGHT * 3, np.uint8)[::2], ValueError, "i420 frame must be C-contiguous"),
    ("i420", 0, bytes(WIDTH * HEIGHT), ValueError,
     f"is {WIDTH * HEIGHT * 3 // 2} bytes; this one has {WIDTH * HEIGHT}"),
    (None, 0, np.zeros((HEIGHT, WIDTH, 2), np.uint8), ValueError, "says none"),
    (None, 0, bytes(WIDTH * HEIGHT * 2), ValueError, "name pixel_format= for the others"),
    (None, 0, np.zeros((HEIGHT, WIDTH, 4), np.float64), TypeError, "dtype float64"),
    # The last row's padding lies past the end of the image: the library would read it.
    ("rgb24", WIDTH * 6, np.zeros((HEIGHT, WIDTH * 2, 3), np.uint8)[:, WIDTH:], ValueError, "image ends before that"),
    ("rgb24", WIDTH * 6, _packed(*RED), ValueError,
     f"rows are {WIDTH * 3} bytes apart (a slice of a wider image?); the recorder takes rows {WIDTH * 6} bytes apart "
     f"(row_bytes={WIDTH * 6})"),
]


def test_a_wrong_frame_is_refused_saying_what_the_recorder_takes(tmp_path: Path, ffmpeg: str) -> None:
    recorders = {}
    try:
        for named, row_bytes, frame, error, words in WRONG_FRAMES:
            key = (named, row_bytes)
            if key not in recorders:
                recorders[key] = Recorder(tmp_path / f"{len(recorders)}.mkv", WIDTH, HEIGHT, fps=10,
                                          encoder=EncoderKind.FFV1, pixel_format=named, row_bytes=row_bytes,
                                          ffmpeg=ffmpeg)
            recorder = recorders[key]
            with pytest.raises(error) as caught:
                recorder.record_video(frame)
            assert words in str(caught.value), (named, str(caught.value))
        # A recorder given no format has not fixed one on a frame it refused.
        assert recorders[(None, 0)].pixel_format is None
        for recorder in recorders.values():
            recorder.record_video(np.zeros(recorder.frame_bytes or WIDTH * HEIGHT * 4, np.uint8))
            assert recorder.finish() is tessivo.Finish.COMPLETE
            assert recorder.stats.video_frames_accepted == 1
    finally:
        for recorder in recorders.values():
            recorder.close()


def test_a_recorder_given_no_format_starts_at_its_first_call(tmp_path: Path, ffmpeg: str) -> None:
    # Sound first: the picture is RGBA from then on.
    out = tmp_path / "sound-first.mkv"
    with Recorder(out, WIDTH, HEIGHT, fps=10, audio_rate=48000, ffmpeg=ffmpeg) as recorder:
        assert recorder.pixel_format is None and recorder.frame_bytes is None
        assert recorder.stats.video_frames_accepted == 0 and recorder.messages == ""
        assert not out.exists()
        recorder.record_audio(np.zeros((480, 2), np.float32))
        assert recorder.pixel_format is PixelFormat.RGBA and recorder.frame_bytes == WIDTH * HEIGHT * 4
        with pytest.raises(ValueError, match="fixed at its start"):
            recorder.record_video(_packed(*RED))
        recorder.record_video(_packed(*RED, 255))
    assert recorder.stats.video_frames_accepted == 1

    # The settings are checked at once; a refusal that needs the format comes with the first frame.
    with pytest.raises(tessivo.SettingsError, match="frameRateDen"):
        Recorder(tmp_path / "never.mkv", WIDTH, HEIGHT, fps=(1, 0), ffmpeg=ffmpeg)
    with pytest.raises(tessivo.SettingsRefused) as refused:
        with Recorder(tmp_path / "alpha.mkv", WIDTH, HEIGHT, encoder="ffv1", keep_alpha=True, ffmpeg=ffmpeg) as alpha:
            alpha.record_video(_packed(*RED))
    assert "keepAlpha" in refused.value.reason and refused.value.setting == "keep_alpha"
    assert alpha.closed and not (tmp_path / "alpha.mkv").exists()

    # Closed before any call, it made nothing.
    Recorder(tmp_path / "nothing.mkv", WIDTH, HEIGHT, ffmpeg=ffmpeg).close()
    assert not (tmp_path / "nothing.mkv").exists()


def _random_frames(count: int, shape) -> np.ndarray:
    return np.random.default_rng(11).integers(0, 256, (count, *shape), np.uint8)


def test_borrowed_frames_are_recorded_as_drawn(tmp_path: Path, ffmpeg: str, decode) -> None:
    # FFV1 keeps RGB losslessly: every frame decodes to the bytes drawn, borrowed or written.
    frames = _random_frames(6, (HEIGHT, WIDTH, 4))
    frames[..., 3] = 255
    out = tmp_path / "borrowed.mkv"
    kept = []
    with Recorder(out, WIDTH, HEIGHT, fps=10, encoder=EncoderKind.FFV1, pixel_format="rgba", queue=2,
                  ffmpeg=ffmpeg) as recorder:
        for i, frame in enumerate(frames):
            if i == 3:
                recorder.record_video(frame)
                continue
            with recorder.frame(i * 100_000) as pixels:
                assert pixels.shape == (HEIGHT, WIDTH, 4) and pixels.dtype == np.uint8 and pixels.flags.writeable
                pixels[...] = frame
            kept.append(pixels)
        with pytest.raises(ValueError, match="read-only"):
            kept[0][...] = 0
        with pytest.raises(ValueError, match="not later"):
            with recorder.frame(100_000):
                pass
    assert recorder.stats.video_frames_accepted == len(frames)
    decoded = np.frombuffer(decode(out, "-f", "rawvideo", "-pix_fmt", "rgba"), np.uint8)
    assert np.array_equal(decoded.reshape(frames.shape), frames)

    # The closed recorder's buffers stay while an array lent by it is left; then they go.
    native = recorder._recorder
    assert native._session is not None
    assert int(kept[0][HEIGHT // 2, WIDTH // 2, 3]) == 255
    del kept, pixels
    gc.collect()
    assert native._session is None


@pytest.mark.parametrize("named, row_bytes, shape, strides", [
    ("bgr24", 0, (HEIGHT, WIDTH, 3), (WIDTH * 3, 3, 1)),
    ("gray8", 0, (HEIGHT, WIDTH), (WIDTH, 1)),
    ("bgra", WIDTH * 4 + 16, (HEIGHT, WIDTH, 4), (WIDTH * 4 + 16, 4, 1)),
    ("nv12", 0, (WIDTH * HEIGHT * 3 // 2,), (1,)),
    ("i420", WIDTH + 2, ((WIDTH + 2) * HEIGHT + 2 * ((WIDTH + 3) // 2) * (HEIGHT // 2),), (1,)),
    (None, 0, (HEIGHT, WIDTH, 4), (WIDTH * 4, 4, 1)),
])
def test_a_borrowed_frame_has_its_formats_shape(tmp_path: Path, ffmpeg: str, named, row_bytes, shape, strides) -> None:
    with Recorder(tmp_path / "shape.mkv", WIDTH, HEIGHT, fps=10, pixel_format=named, row_bytes=row_bytes,
                  ffmpeg=ffmpeg) as recorder:
        with recorder.frame() as pixels:
            assert pixels.shape == shape and pixels.strides == strides
            pixels[...] = 0
        assert recorder.pixel_format is (PixelFormat.of(named) if named else PixelFormat.RGBA)
    assert recorder.stats.video_frames_accepted == 1


def test_a_block_that_raises_records_nothing(tmp_path: Path, ffmpeg: str, decode) -> None:
    frames = _random_frames(3, (HEIGHT, WIDTH, 3))
    out = tmp_path / "raised.mkv"
    with Recorder(out, WIDTH, HEIGHT, fps=10, encoder=EncoderKind.FFV1, pixel_format="rgb24",
                  ffmpeg=ffmpeg) as recorder:
        for i, frame in enumerate(frames):
            # The first frame's buffer is kept for the next block; a later one the library refuses.
            if i < 2:
                with pytest.raises(RuntimeError, match="diverged"):
                    with recorder.frame() as pixels:
                        pixels[...] = 255 - frame
                        raise RuntimeError("the simulation diverged")
            with recorder.frame() as pixels:
                pixels[...] = frame
        with pytest.raises(RuntimeError, match="one borrowed frame at a time"):
            with recorder.frame():
                with recorder.frame():
                    pass
    assert recorder.stats.video_frames_accepted == len(frames)
    decoded = np.frombuffer(decode(out, "-f", "rawvideo", "-pix_fmt", "rgb24"), np.uint8)
    assert np.array_equal(decoded.reshape(frames.shape), frames)

    with Recorder(tmp_path / "unqueued.mkv", WIDTH, HEIGHT, queue=0, ffmpeg=ffmpeg) as unqueued:
        with pytest.raises(ValueError, match="queue > 0"):
            with unqueued.frame():
                pass
        unqueued.record_video(_packed(*RED))


def test_a_full_dropping_queue_lends_nothing_and_counts_the_frame(tmp_path: Path, ffmpeg: str, probe) -> None:
    # One buffer of 720p, more than the pipe holds: while FFmpeg starts and reads it, the next
    # borrow finds none free.
    out = tmp_path / "dropped.mkv"
    calls, lent = 60, 0
    with Recorder(out, 1280, 720, fps=None, queue=1, drop=True, pixel_format="rgba", ffmpeg=ffmpeg) as recorder:
        for i in range(calls):
            with recorder.frame(i * 20_000) as pixels:
                if pixels is not None:
                    pixels[...] = i
                    lent += 1
    stats = recorder.stats
    assert stats.video_frames_dropped == calls - lent > 0
    assert stats.video_frames_accepted == lent
    (video,) = probe(out)
    assert int(video["nb_read_frames"]) == lent
