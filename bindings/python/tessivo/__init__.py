"""Record what a Python program renders, with its sound, through FFmpeg.

    import tessivo

    with tessivo.Recorder("out.mp4", 640, 360, fps=60, audio_rate=48000) as recorder:
        for i in range(120):
            recorder.record_video(frames[i])    # (360, 640, 4) uint8, RGBA, top row first
            recorder.record_audio(tone[i])      # (800, 2) float32: 1/60 s at 48 kHz
    print(recorder.stats)

The package is pure Python over the Tessivo library's C ABI (ctypes). It loads the library
the package carries, else the file ``TESSIVO_LIBRARY`` names, else the system's.
"""

from ._ffmpeg import find_ffmpeg, probe_encoder
from typing import Tuple

from ._native import LIBRARY_VARIABLE, OLDEST_LIBRARY
from ._version import __version__
from .errors import (
    EncoderRefused,
    EncoderUnavailableError,
    FFmpegNotFoundError,
    FFmpegNotFoundRefused,
    FinishError,
    LibraryNotFoundError,
    LibraryVersionError,
    RecorderRefused,
    ResourcesRefused,
    SettingsError,
    SettingsRefused,
    TessivoError,
)
from .jobs import encode_sequence, extract_still, mux
from .kinds import EncoderKind, Finish, PixelFormat, Refusal
from .recorder import Recorder, RecorderStats, check_settings


def library_path() -> str:
    """The file of the Tessivo library in use, loading it if it is not yet."""
    from ._native import library

    return library().path


def library_version() -> Tuple[int, int, int]:
    """(major, minor, patch) of the Tessivo library in use, loading it if it is not yet.

    A library older than ``OLDEST_LIBRARY`` is not loaded: :class:`LibraryVersionError`.
    """
    from ._native import library

    return library().version


__all__ = [
    "EncoderKind",
    "EncoderRefused",
    "EncoderUnavailableError",
    "FFmpegNotFoundError",
    "FFmpegNotFoundRefused",
    "Finish",
    "FinishError",
    "LIBRARY_VARIABLE",
    "LibraryNotFoundError",
    "LibraryVersionError",
    "OLDEST_LIBRARY",
    "PixelFormat",
    "Recorder",
    "RecorderRefused",
    "RecorderStats",
    "Refusal",
    "ResourcesRefused",
    "SettingsError",
    "SettingsRefused",
    "TessivoError",
    "__version__",
    "check_settings",
    "encode_sequence",
    "extract_still",
    "find_ffmpeg",
    "library_path",
    "library_version",
    "mux",
    "probe_encoder",
]
