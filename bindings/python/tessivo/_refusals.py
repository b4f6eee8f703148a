"""The library's refusals of a recorder as the package's exceptions.

The library's reasons name the settings by their C fields (``videoBitrateKbps``); the exception
keeps those words and names the Recorder's parameter in ``setting``.
"""

from __future__ import annotations

import ctypes
import re
from typing import Callable, Optional, Tuple, Union

from .errors import (
    EncoderRefused,
    FFmpegNotFoundRefused,
    RecorderRefused,
    ResourcesRefused,
    SettingsRefused,
)
from .kinds import Refusal

_REASON_CAPACITY = 4096

# Each field of TessivoRecorderSettings, and the Recorder's parameter that fills it.
PARAMETER_OF_FIELD = {
    "executablePath": "ffmpeg",
    "outputPath": "path",
    "outputFormat": "output_format",
    "encoderKind": "encoder",
    "width": "width",
    "height": "height",
    "frameRateNum": "fps",
    "frameRateDen": "fps",
    "videoBitrateKbps": "video_bitrate_kbps",
    "flipVertical": "flip",
    "flipHorizontal": "flip",
    "audioSampleRate": "audio_rate",
    "audioChannels": "channels",
    "audioBitrateKbps": "audio_bitrate_kbps",
    "queueFrames": "queue",
    "dropWhenFull": "drop",
    "keyframeIntervalMs": "keyframe_interval",
    "plainOutput": "plain_output",
    "keepAlpha": "keep_alpha",
    "fallbackEncoderKind": "fallback_encoder",
    "audioTracks": "audio_tracks",
    "alsoStreamTo": "also_stream_to",
    "replaySeconds": "replay_seconds",
    "pixelFormat": "pixel_format",
    "rowBytes": "row_bytes",
    "quality": "quality",
    "speed": "speed",
    "encoderOptions": "encoder_options",
}
_FIELD = re.compile(r"\b(" + "|".join(PARAMETER_OF_FIELD) + r")\b")
# The reasons quote what the host gave (paths, names), whose words are no field's.
_QUOTED = re.compile(r'"[^"]*"')


def first_parameter_named(reason: str) -> Optional[str]:
    """The parameter whose field the reason names first; None when it names none."""
    found = _FIELD.search(_QUOTED.sub("", reason))
    return PARAMETER_OF_FIELD[found.group(1)] if found else None


def refusal_of(code: int) -> Union[Refusal, int]:
    """The code as a Refusal; a code of a newer library that this package does not know stays a
    number."""
    try:
        return Refusal(code)
    except ValueError:
        return code


def refusal_error(code: int, reason: str) -> RecorderRefused:
    """The exception for a refusal the library reported."""
    refusal = refusal_of(code)
    if refusal in (Refusal.SETTINGS, Refusal.CONTAINER):
        return SettingsRefused(refusal, reason, first_parameter_named(reason))
    if refusal is Refusal.FFMPEG_NOT_FOUND:
        return FFmpegNotFoundRefused(refusal, reason)
    if refusal is Refusal.ENCODER_MISSING:
        return EncoderRefused(refusal, reason)
    if refusal is Refusal.RESOURCES:
        return ResourcesRefused(refusal, reason)
    return RecorderRefused(refusal, reason or f"refusal {code}")  # type: ignore[arg-type]


def read(call: Callable[[ctypes.Array, int], int]) -> Tuple[int, str]:
    """The code and the reason of a call that fills a reason buffer, as the refusals' calls do."""
    buffer = ctypes.create_string_buffer(_REASON_CAPACITY)
    code = call(buffer, _REASON_CAPACITY)
    return code, buffer.value.decode("utf-8", errors="replace")
