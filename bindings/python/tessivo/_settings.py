"""A recorder's parameters as the library's settings struct.

Only the conversions live here: Python's types and units into the struct's fields, and the
errors for values that have no such field (a float width, an fps of NaN, a number past 32
bits). Whether the library takes the settings is the library's to say
(``Tessivo_CheckRecorderSettings``, ``Tessivo_StartRecorder``).
"""

from __future__ import annotations

import ctypes
import math
import operator
import os
from dataclasses import dataclass
from fractions import Fraction
from typing import Iterable, Mapping, Optional, Tuple, Union

from ._native import RecorderSettings
from ._pixels import Layout, layout_of
from .errors import SettingsError
from .kinds import EncoderKind, PixelFormat

INT32_MIN = -(2**31)
INT32_MAX = 2**31 - 1
INT64_MIN = -(2**63)
INT64_MAX = 2**63 - 1

FrameRate = Union[None, int, float, Fraction, Tuple[int, int]]
Encoder = Union[EncoderKind, int, str]
Text = Union[None, str, bytes, "os.PathLike[str]"]
Pixels = Union[None, PixelFormat, int, str]
EncoderOptions = Union[None, Mapping[str, object], Iterable[Tuple[str, object]]]


def whole(name: str, value: object, *, least: int = 0, most: int = INT32_MAX) -> int:
    """A whole number in [least, most]; numpy's integers pass, floats and bools do not."""
    if isinstance(value, bool):
        raise SettingsError(name, f"must be a whole number, not {value!r}")
    try:
        number = operator.index(value)  # type: ignore[arg-type]
    except TypeError:
        raise SettingsError(name, f"must be a whole number, not {value!r}") from None
    if number < least:
        what = "cannot be negative" if least == 0 else f"must be at least {least}"
        raise SettingsError(name, f"{what}; got {number}")
    if number > most:
        raise SettingsError(name, f"must be at most {most}; got {number}")
    return number


def int32(name: str, value: object) -> int:
    """A whole number that an int32_t field holds; its range is the library's to check."""
    return whole(name, value, least=INT32_MIN)


def int64(name: str, value: object) -> int:
    """A whole number that an int64_t field holds; its range is the library's to check."""
    return whole(name, value, least=INT64_MIN, most=INT64_MAX)


def frame_rate(fps: FrameRate) -> Tuple[int, int]:
    """(numerator, denominator); (0, 1) keeps each frame at its own time."""
    if fps is None:
        return 0, 1
    if isinstance(fps, tuple):
        if len(fps) != 2:
            raise SettingsError("fps", f"a rate as a tuple is (numerator, denominator); got {fps!r}")
        return int32("fps", fps[0]), int32("fps", fps[1])
    if isinstance(fps, bool):
        raise SettingsError("fps", f"must be a number of frames a second, not {fps!r}")
    if isinstance(fps, float):
        if not math.isfinite(fps):
            raise SettingsError("fps", f"must be a finite number of frames a second, or None; got {fps!r}")
        rate = Fraction(fps).limit_denominator(1001)
    elif isinstance(fps, Fraction):
        rate = fps
    else:
        rate = Fraction(int32("fps", fps))
    if rate == 0:
        return 0, 1
    if not INT32_MIN <= rate.numerator <= INT32_MAX or rate.denominator > INT32_MAX:
        raise SettingsError("fps", f"{fps!r} does not fit a rate of two 32-bit numbers")
    return rate.numerator, rate.denominator


def encoder_kind(encoder: Encoder) -> EncoderKind:
    try:
        return EncoderKind.of(encoder)
    except (TypeError, ValueError) as error:
        raise SettingsError("encoder", str(error)) from None


def flip_flags(flip: Optional[str]) -> Tuple[int, int]:
    if flip is None:
        return 0, 0
    if flip == "vertical":
        return 1, 0
    if flip == "horizontal":
        return 0, 1
    raise SettingsError("flip", f"is None, 'vertical' or 'horizontal'; got {flip!r}")


def milliseconds(name: str, seconds: Optional[float]) -> int:
    """Seconds as the field's milliseconds; None is 0, the library's default."""
    if seconds is None:
        return 0
    if isinstance(seconds, bool) or not isinstance(seconds, (int, float, Fraction)):
        raise SettingsError(name, f"is a number of seconds or None, not {seconds!r}")
    if isinstance(seconds, float) and not math.isfinite(seconds):
        raise SettingsError(name, f"is a finite number of seconds or None, not {seconds!r}")
    value = round(seconds * 1000)
    if value == 0:
        # 0 in the field means the default, which None asks for.
        raise SettingsError(name, f"{seconds!r} s is less than the field's millisecond; None is the default")
    if not INT32_MIN <= value <= INT32_MAX:
        raise SettingsError(name, f"{seconds!r} s does not fit the field's 32-bit milliseconds")
    return value


def flag(name: str, value: object) -> int:
    if not isinstance(value, bool):
        raise SettingsError(name, f"is True or False, not {value!r}")
    return 1 if value else 0


def optional_text(value: Text, name: str) -> bytes:
    """A path, address or name as the library reads it: None and "" are b"", the field's "none"."""
    if value is None:
        return b""
    try:
        encoded = os.fsencode(value)
    except TypeError:
        raise SettingsError(name, f"a path or address is a str or os.PathLike, not {value!r}") from None
    if b"\0" in encoded:
        raise SettingsError(name, "cannot hold a NUL character")
    return encoded


def pixel_format_of(value: Pixels) -> Optional[PixelFormat]:
    """The format named, or None: the first frame's shape says it."""
    if value is None:
        return None
    try:
        return PixelFormat.of(value)
    except (TypeError, ValueError) as error:
        raise SettingsError("pixel_format", str(error)) from None


def _option_text(value: object, what: str) -> bytes:
    if isinstance(value, bool) or not isinstance(value, (str, int, float)):
        raise SettingsError("encoder_options", f"an option's {what} is a str (or a number), not {value!r}")
    encoded = str(value).encode("utf-8")
    if b"\0" in encoded:
        raise SettingsError("encoder_options", f"an option's {what} cannot hold a NUL character")
    return encoded


def encoder_option_texts(options: EncoderOptions) -> Tuple[bytes, ...]:
    """The options as the field's "name", "value", ... texts: from a dict or a list of pairs, in
    their order."""
    if options is None:
        return ()
    pairs = options.items() if isinstance(options, Mapping) else options
    if isinstance(pairs, (str, bytes)):
        raise SettingsError("encoder_options", f"is a dict or a list of (name, value) pairs, not {options!r}")
    texts = []
    try:
        for pair in pairs:
            if isinstance(pair, (str, bytes)) or len(pair) != 2:
                raise SettingsError("encoder_options", f"holds (name, value) pairs; got {pair!r}")
            name, value = pair
            texts += [_option_text(name, "name"), _option_text(value, "value")]
    except TypeError:
        raise SettingsError("encoder_options", f"is a dict or a list of (name, value) pairs, not {options!r}") from None
    return tuple(texts)


@dataclass(frozen=True)
class Checked:
    """What a start needs beyond the native struct: the sizes the writes check."""

    width: int
    height: int
    fps: Tuple[int, int]
    audio_rate: int
    channels: int
    encoder: EncoderKind
    #: 1 to 8 with sound, 0 without.
    audio_tracks: int = 1
    #: None: the first frame's shape says it.
    pixel_format: Optional[PixelFormat] = None
    #: 0: packed.
    row_bytes: int = 0
    queue: int = 0
    drop: bool = False

    def layout(self, format: PixelFormat) -> Layout:
        return layout_of(format, self.width, self.height, self.row_bytes)


@dataclass
class Native:
    """The struct and the bytes its pointers point into, which must live while it is used."""

    struct: RecorderSettings
    texts: Tuple[bytes, ...]
    checked: Checked
    #: The encoder options' NULL-terminated array of pointers into ``texts``.
    options: Optional[ctypes.Array] = None


def native(
    *,
    path: Text,
    width: object,
    height: object,
    fps: FrameRate,
    encoder: Encoder,
    audio_rate: object,
    channels: object,
    audio_tracks: object,
    queue: object,
    drop: object,
    keyframe_interval: Optional[float],
    ffmpeg: Text,
    output_format: Text,
    video_bitrate_kbps: object,
    audio_bitrate_kbps: object,
    flip: Optional[str],
    plain_output: object,
    keep_alpha: object,
    fallback_encoder: Optional[Encoder],
    also_stream_to: Text,
    replay_seconds: object,
    pixel_format: Pixels = None,
    row_bytes: object = 0,
    quality: object = 0,
    speed: object = 0,
    encoder_options: EncoderOptions = None,
    index_first: object = False,
    split_seconds: object = 0,
    split_bytes: object = 0,
) -> Native:
    """The Recorder's parameters as TessivoRecorderSettings, every field filled."""
    settings = RecorderSettings()
    settings.structSize = ctypes.sizeof(RecorderSettings)
    texts = (
        optional_text(ffmpeg, "ffmpeg"),
        optional_text(path, "path"),
        optional_text(output_format, "output_format"),
        optional_text(also_stream_to, "also_stream_to"),
    )
    settings.executablePath, settings.outputPath, settings.outputFormat, settings.alsoStreamTo = texts
    kind = encoder_kind(encoder)
    settings.encoderKind = int(kind)
    settings.width, settings.height = int32("width", width), int32("height", height)
    settings.frameRateNum, settings.frameRateDen = frame_rate(fps)
    settings.videoBitrateKbps = int32("video_bitrate_kbps", video_bitrate_kbps)
    settings.flipVertical, settings.flipHorizontal = flip_flags(flip)
    settings.audioSampleRate = int32("audio_rate", audio_rate)
    sound = settings.audioSampleRate > 0
    # Without sound the channels are not read; the parameter's default of 2 stays out.
    settings.audioChannels = int32("channels", channels) if sound else 0
    settings.audioBitrateKbps = int32("audio_bitrate_kbps", audio_bitrate_kbps)
    settings.audioTracks = int32("audio_tracks", audio_tracks)
    settings.queueFrames = int32("queue", queue)
    settings.dropWhenFull = flag("drop", drop)
    settings.keyframeIntervalMs = milliseconds("keyframe_interval", keyframe_interval)
    settings.plainOutput = flag("plain_output", plain_output)
    settings.keepAlpha = flag("keep_alpha", keep_alpha)
    settings.fallbackEncoderKind = -1 if fallback_encoder is None else int(encoder_kind(fallback_encoder))
    settings.replaySeconds = int32("replay_seconds", replay_seconds)
    named = pixel_format_of(pixel_format)
    # Without a format named the checks see RGBA, the field's 0; the start names the first frame's.
    settings.pixelFormat = int(named) if named is not None else int(PixelFormat.RGBA)
    settings.rowBytes = int32("row_bytes", 0 if row_bytes is None else row_bytes)
    settings.quality = int32("quality", quality)
    settings.speed = int32("speed", speed)
    settings.indexFirst = flag("index_first", index_first)
    settings.splitSeconds = int32("split_seconds", split_seconds)
    settings.splitBytes = int64("split_bytes", split_bytes)
    option_texts = encoder_option_texts(encoder_options)
    options = None
    if option_texts:
        options = (ctypes.c_char_p * (len(option_texts) + 1))(*option_texts, None)
        settings.encoderOptions = ctypes.cast(options, ctypes.POINTER(ctypes.c_char_p))
    texts += option_texts
    checked = Checked(
        width=settings.width,
        height=settings.height,
        fps=(settings.frameRateNum, settings.frameRateDen),
        audio_rate=settings.audioSampleRate,
        channels=settings.audioChannels,
        encoder=kind,
        audio_tracks=max(settings.audioTracks, 1) if sound else 0,
        pixel_format=named,
        row_bytes=settings.rowBytes,
        queue=settings.queueFrames,
        drop=bool(settings.dropWhenFull),
    )
    return Native(settings, texts, checked, options)
