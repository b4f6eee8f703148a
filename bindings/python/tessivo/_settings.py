"""A recorder's settings, checked as the library checks them, so that a refusal names its setting.

The library's start answers only "no" for settings it cannot record; every rule it applies is
checked here first, in the words of the Python parameters.
"""

from __future__ import annotations

import ctypes
import operator
from dataclasses import dataclass
from fractions import Fraction
from typing import Optional, Tuple, Union

from ._native import RecorderSettings
from .errors import SettingsError
from .kinds import EncoderKind

INT32_MAX = 2**31 - 1
# The library takes frames of up to 4 GiB.
LARGEST_FRAME_BYTES = 2**32
# And up to 8 sound tracks.
MOST_AUDIO_TRACKS = 8

FrameRate = Union[None, int, float, Fraction, Tuple[int, int]]
Encoder = Union[EncoderKind, int, str]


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


def frame_rate(fps: FrameRate) -> Tuple[int, int]:
    """(numerator, denominator); (0, 1) keeps each frame at its own time."""
    if fps is None:
        return 0, 1
    if isinstance(fps, tuple):
        if len(fps) != 2:
            raise SettingsError("fps", f"a rate as a tuple is (numerator, denominator); got {fps!r}")
        numerator = whole("fps", fps[0])
        denominator = whole("fps", fps[1], least=1)
        return (numerator, denominator) if numerator else (0, 1)
    if isinstance(fps, bool):
        raise SettingsError("fps", f"must be a number of frames a second, not {fps!r}")
    if isinstance(fps, float):
        if not fps >= 0 or fps == float("inf"):
            raise SettingsError("fps", f"must be a positive number, or 0 or None; got {fps!r}")
        rate = Fraction(fps).limit_denominator(1001)
    elif isinstance(fps, Fraction):
        rate = fps
    else:
        rate = Fraction(whole("fps", fps))
    if rate < 0:
        raise SettingsError("fps", f"cannot be negative; got {fps!r}")
    if rate == 0:
        return 0, 1
    if rate.numerator > INT32_MAX or rate.denominator > INT32_MAX:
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


# The kinds whose codec has room for the frames' alpha. VP9 codes it as a second picture beside
# the first, which of the containers only Matroska and WebM carry; FFV1 and ProRes keep it inside.
ALPHA_KINDS = (EncoderKind.FFV1, EncoderKind.VP9, EncoderKind.PRORES)
ALPHA_BESIDE_CONTAINERS = ("mkv", "matroska", "webm")


def container_of(path: str, output_format: str) -> str:
    """The container as the library finds it: the -f name, flv for an address, else the extension."""
    if output_format:
        return output_format.lower()
    if path[:8].lower().startswith(("rtmp://", "rtmps://")):
        return "flv"
    dot = path.rfind(".")
    if dot < 0 or dot < max(path.rfind("/"), path.rfind("\\")):
        return ""
    return path[dot + 1 :].lower()


def check_alpha(kind: EncoderKind, path: str, output_format: str) -> None:
    if kind not in ALPHA_KINDS:
        raise SettingsError("keep_alpha", f"needs FFV1, VP9 or PRORES; {kind.name} records opaque")
    container = container_of(path, output_format)
    if kind == EncoderKind.VP9 and path and container not in ALPHA_BESIDE_CONTAINERS:
        raise SettingsError("keep_alpha", f"VP9 keeps its alpha in Matroska and WebM only, not in {container or path!r}")


def milliseconds(name: str, seconds: Optional[float]) -> int:
    if seconds is None:
        return 0
    if isinstance(seconds, bool) or not isinstance(seconds, (int, float, Fraction)):
        raise SettingsError(name, f"is a number of seconds or None, not {seconds!r}")
    if not seconds > 0:
        raise SettingsError(name, f"must be a positive number of seconds, or None; got {seconds!r}")
    value = round(seconds * 1000)
    if value < 1 or value > INT32_MAX:
        raise SettingsError(name, f"{seconds!r} s is outside 0.001 s to {INT32_MAX // 1000} s")
    return value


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

    @property
    def frame_bytes(self) -> int:
        return self.width * self.height * 4


def check(
    *,
    width: object,
    height: object,
    fps: FrameRate,
    encoder: Encoder,
    audio_rate: object,
    channels: object,
    audio_tracks: object,
    queue: object,
    drop: bool,
    keyframe_interval: Optional[float],
    video_bitrate_kbps: object,
    audio_bitrate_kbps: object,
    flip: Optional[str],
    plain_output: bool,
    keep_alpha: bool,
    fallback_encoder: Optional[Encoder] = EncoderKind.H264,
    path: str = "",
    output_format: str = "",
) -> Tuple[RecorderSettings, Checked]:
    """The native settings, every rule of the library's start applied to them first.

    path and output_format decide whether the container carries a kind's alpha; an empty path
    (no output) is not checked, as the library records nothing to it.
    """
    w = whole("width", width)
    h = whole("height", height)
    if (w == 0) != (h == 0):
        raise SettingsError(
            "width" if w == 0 else "height",
            f"width and height are both positive, or both 0 for no picture; got {w} x {h}",
        )
    if w * h * 4 > LARGEST_FRAME_BYTES:
        raise SettingsError("height", f"a frame of {w} x {h} RGBA is larger than 4 GiB")
    numerator, denominator = frame_rate(fps)
    kind = encoder_kind(encoder)
    rate = whole("audio_rate", audio_rate)
    count = whole("channels", channels)
    if rate > 0 and count not in (1, 2):
        raise SettingsError("channels", f"sound has 1 or 2 channels; got {count}")
    tracks = whole("audio_tracks", audio_tracks, most=MOST_AUDIO_TRACKS)
    if w == 0 and rate == 0:
        raise SettingsError(
            "audio_rate",
            "a recording needs a picture (width and height), sound (audio_rate), or both",
        )
    buffers = whole("queue", queue)
    for name, flag in (("drop", drop), ("plain_output", plain_output), ("keep_alpha", keep_alpha)):
        if not isinstance(flag, bool):
            raise SettingsError(name, f"is True or False, not {flag!r}")
    if drop and buffers == 0:
        raise SettingsError("drop", "dropping frames needs a queue (queue > 0) to find full")
    if keep_alpha and w > 0:
        check_alpha(kind, path, output_format)
    vertical, horizontal = flip_flags(flip)

    settings = RecorderSettings()
    settings.structSize = ctypes.sizeof(RecorderSettings)
    settings.encoderKind = int(kind)
    settings.width, settings.height = w, h
    settings.frameRateNum, settings.frameRateDen = numerator, denominator
    settings.videoBitrateKbps = whole("video_bitrate_kbps", video_bitrate_kbps)
    settings.flipVertical, settings.flipHorizontal = vertical, horizontal
    settings.audioSampleRate = rate
    settings.audioChannels = count if rate > 0 else 0
    settings.audioBitrateKbps = whole("audio_bitrate_kbps", audio_bitrate_kbps)
    settings.audioTracks = tracks
    settings.queueFrames = buffers
    settings.dropWhenFull = 1 if drop else 0
    settings.keyframeIntervalMs = milliseconds("keyframe_interval", keyframe_interval)
    settings.plainOutput = 1 if plain_output else 0
    settings.keepAlpha = 1 if keep_alpha else 0
    settings.fallbackEncoderKind = -1 if fallback_encoder is None else int(encoder_kind(fallback_encoder))
    checked = Checked(
        w, h, (numerator, denominator), rate, count if rate > 0 else 0, kind, max(tracks, 1) if rate > 0 else 0
    )
    return settings, checked
