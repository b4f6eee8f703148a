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
from ._native import LIBRARY_VARIABLE
from ._version import __version__
from .errors import (
    EncoderUnavailableError,
    FFmpegNotFoundError,
    FinishError,
    LibraryNotFoundError,
    SettingsError,
    TessivoError,
)
from .jobs import encode_sequence, extract_still, mux
from .kinds import EncoderKind, Finish
from .recorder import Recorder, RecorderStats


def library_path() -> str:
    """The file of the Tessivo library in use, loading it if it is not yet."""
    from ._native import library

    return library().path


__all__ = [
    "EncoderKind",
    "EncoderUnavailableError",
    "FFmpegNotFoundError",
    "Finish",
    "FinishError",
    "LIBRARY_VARIABLE",
    "LibraryNotFoundError",
    "Recorder",
    "RecorderStats",
    "SettingsError",
    "TessivoError",
    "__version__",
    "encode_sequence",
    "extract_still",
    "find_ffmpeg",
    "probe_encoder",
    "library_path",
    "mux",
]
