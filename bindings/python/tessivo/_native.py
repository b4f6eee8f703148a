"""The C ABI of the Tessivo library as ctypes sees it, and where the library is found.

Every prototype here is the header's (``include/tessivo/tessivo.h``): a session is a ``void*``,
a boolean one byte, a string a NUL-terminated byte string, an ``int64_t`` a ``c_int64``. The
library is loaded on first use, not at import, so that ``import tessivo`` works on a machine
that has no library yet and the error names every place that was searched.
"""

from __future__ import annotations

import ctypes
import ctypes.util
import os
import sys
import threading
from pathlib import Path
from typing import List, Optional, Tuple

from ._version import __version__
from .errors import LibraryNotFoundError, LibraryVersionError

#: The environment variable that names the library file (or the folder that holds it) when the
#: package carries none of its own.
LIBRARY_VARIABLE = "TESSIVO_LIBRARY"

c_uint8 = ctypes.c_uint8
c_int32 = ctypes.c_int32
c_int64 = ctypes.c_int64
c_void_p = ctypes.c_void_p
c_char_p = ctypes.c_char_p


class RecorderSettings(ctypes.Structure):
    """``TessivoRecorderSettings``, fourth layout."""

    _fields_ = [
        ("structSize", ctypes.c_uint32),
        ("executablePath", c_char_p),
        ("outputPath", c_char_p),
        ("outputFormat", c_char_p),
        ("encoderKind", c_int32),
        ("width", c_int32),
        ("height", c_int32),
        ("frameRateNum", c_int32),
        ("frameRateDen", c_int32),
        ("videoBitrateKbps", c_int32),
        ("flipVertical", c_uint8),
        ("flipHorizontal", c_uint8),
        ("audioSampleRate", c_int32),
        ("audioChannels", c_int32),
        ("audioBitrateKbps", c_int32),
        ("queueFrames", c_int32),
        ("dropWhenFull", c_uint8),
        ("keyframeIntervalMs", c_int32),
        ("plainOutput", c_uint8),
        ("keepAlpha", c_uint8),
        ("fallbackEncoderKind", c_int32),
        ("audioTracks", c_int32),
        ("alsoStreamTo", c_char_p),
        ("replaySeconds", c_int32),
        ("pixelFormat", c_int32),
        ("rowBytes", c_int32),
        ("quality", c_int32),
        ("speed", c_int32),
        ("encoderOptions", ctypes.POINTER(c_char_p)),
        ("indexFirst", c_uint8),
        ("splitSeconds", c_int32),
        ("splitBytes", c_int64),
    ]


class RecorderStats(ctypes.Structure):
    """``TessivoRecorderStats``, third layout."""

    _fields_ = [
        ("structSize", ctypes.c_uint32),
        ("videoFramesAccepted", c_int64),
        ("videoFramesDropped", c_int64),
        ("audioSampleFramesAccepted", c_int64),
        ("queuedFrames", c_int32),
        ("maxQueuedFrames", c_int32),
        ("blockedMicroseconds", c_int64),
        ("encodedFrames", c_int64),
        ("encoderSpeedPermille", c_int32),
        ("encoderKindInUse", c_int32),
        ("outputBytes", c_int64),
        ("partIndex", c_int32),
    ]


# name: (result, argument types). A result of None is void.
_PROTOTYPES = {
    "Tessivo_StartRecorder": (c_void_p, [ctypes.POINTER(RecorderSettings)]),
    # int32_t Tessivo_CheckRecorderSettings(const TessivoRecorderSettings*, char* reason, int32_t capacity)
    "Tessivo_CheckRecorderSettings": (c_int32, [ctypes.POINTER(RecorderSettings), c_char_p, c_int32]),
    # int32_t Tessivo_GetLastRefusal(char* reason, int32_t capacity)
    "Tessivo_GetLastRefusal": (c_int32, [c_char_p, c_int32]),
    "Tessivo_RecordVideoFrame": (c_uint8, [c_void_p, c_void_p, c_int64]),
    # void* Tessivo_BorrowVideoFrame(void* recorder)
    "Tessivo_BorrowVideoFrame": (c_void_p, [c_void_p]),
    # uint8_t Tessivo_SubmitVideoFrame(void* recorder, void* frame, int64_t timestampUs)
    "Tessivo_SubmitVideoFrame": (c_uint8, [c_void_p, c_void_p, c_int64]),
    "Tessivo_RecordAudio": (c_uint8, [c_void_p, c_void_p, c_int32, c_int64]),
    "Tessivo_RecordAudioTrack": (c_uint8, [c_void_p, c_int32, c_void_p, c_int32, c_int64]),
    "Tessivo_StopRecorder": (c_uint8, [c_void_p]),
    "Tessivo_GetRecorderStats": (c_uint8, [c_void_p, ctypes.POINTER(RecorderStats)]),
    "Tessivo_SaveReplay": (c_uint8, [c_void_p, c_char_p]),
    # uint8_t Tessivo_PauseRecorder(void* recorder, uint8_t paused)
    "Tessivo_PauseRecorder": (c_uint8, [c_void_p, c_uint8]),
    # uint8_t Tessivo_AddChapter(void* recorder, const char* name)
    "Tessivo_AddChapter": (c_uint8, [c_void_p, c_char_p]),
    "Tessivo_CleanRecorder": (None, [c_void_p]),
    "Tessivo_WaitForExit": (c_uint8, [c_void_p, c_int32]),
    "Tessivo_GetMessages": (c_uint8, [c_void_p, c_char_p, c_int32]),
    # TessivoFinish (int32_t) Tessivo_FinishSession(void* session, int32_t timeoutMs)
    "Tessivo_FinishSession": (c_int32, [c_void_p, c_int32]),
    "Tessivo_StartMuxingProcess": (
        c_void_p,
        [c_int32, c_int32, c_char_p, c_char_p, c_char_p, c_char_p, c_uint8],
    ),
    "Tessivo_StartSeqEncodeProcess": (c_void_p, [c_int32, c_int32, c_char_p, c_char_p, c_char_p]),
    "Tessivo_StartExtractProcess": (
        c_void_p,
        [c_int32, c_int32, c_int32, c_char_p, c_char_p, c_char_p],
    ),
    "Tessivo_CleanMuxingProcess": (None, [c_void_p]),
    # uint8_t Tessivo_ProbeEncoder(const char* executablePath, int32_t encoderKind, char* reason,
    #                              int32_t capacity)
    "Tessivo_ProbeEncoder": (c_uint8, [c_char_p, c_int32, c_char_p, c_int32]),
    # uint8_t Tessivo_FindFFmpeg(char* path, int32_t capacity)
    "Tessivo_FindFFmpeg": (c_uint8, [c_char_p, c_int32]),
    "Tessivo_GetVersion": (ctypes.c_uint32, []),
}

#: The oldest library this package works with: the first with the settings' fourth layout (the
#: index first, parts), the statistics' part, pauses and chapters.
OLDEST_LIBRARY = (0, 4, 0)


def version_of(packed: int) -> Tuple[int, int, int]:
    """(major, minor, patch) of Tessivo_GetVersion's (major << 16) | (minor << 8) | patch."""
    return (packed >> 16) & 0xFFFF, (packed >> 8) & 0xFF, packed & 0xFF


def dotted(version: Tuple[int, int, int]) -> str:
    return ".".join(str(part) for part in version)


def _version_of_library(cdll: ctypes.CDLL, path: str) -> Tuple[int, int, int]:
    """The library's version, refused when it is older than OLDEST_LIBRARY."""
    needed = f"this package (tessivo {__version__}) needs Tessivo {dotted(OLDEST_LIBRARY)} or newer"
    if not hasattr(cdll, "Tessivo_GetVersion"):
        raise LibraryVersionError(
            f"The Tessivo library {path} is older than {dotted(OLDEST_LIBRARY)} (it has no "
            f"Tessivo_GetVersion); {needed}"
        )
    tell = cdll.Tessivo_GetVersion
    tell.restype = ctypes.c_uint32
    tell.argtypes = []
    version = version_of(tell())
    if version < OLDEST_LIBRARY:
        raise LibraryVersionError(f"The Tessivo library {path} is version {dotted(version)}; {needed}")
    return version


class Library:
    """A loaded library of a version this package works with, its prototypes declared."""

    def __init__(self, cdll: ctypes.CDLL, path: str) -> None:
        self.cdll = cdll
        self.path = path
        self.version = _version_of_library(cdll, path)
        for name, (result, arguments) in _PROTOTYPES.items():
            function = getattr(cdll, name)
            function.restype = result
            function.argtypes = arguments
            setattr(self, name[len("Tessivo_"):], function)

    def messages(self, session: int, capacity: int = 8192) -> str:
        """The last part of what the session's FFmpeg wrote to its error output."""
        buffer = ctypes.create_string_buffer(capacity)
        if not self.GetMessages(session, buffer, capacity):
            return ""
        return buffer.value.decode("utf-8", errors="replace")


def _file_names() -> Tuple[str, ...]:
    if sys.platform == "win32":
        return ("Tessivo.dll",)
    if sys.platform == "darwin":
        return ("libtessivo.0.dylib", "libtessivo.dylib")
    return ("libtessivo.so.0", "libtessivo.so")


def _in_folder(folder: Path) -> Optional[Path]:
    for name in _file_names():
        candidate = folder / name
        if candidate.is_file():
            return candidate
    return None


def _bundled() -> Optional[Path]:
    return _in_folder(Path(__file__).resolve().parent)


def _named_by_environment() -> Optional[Path]:
    value = os.environ.get(LIBRARY_VARIABLE, "")
    if not value:
        return None
    named = Path(value)
    found = _in_folder(named) if named.is_dir() else named
    if found is None or not found.is_file():
        raise LibraryNotFoundError(
            f"{LIBRARY_VARIABLE}={value} names no Tessivo library (looked for "
            f"{' or '.join(_file_names())})"
        )
    return found


def _load_system() -> Tuple[ctypes.CDLL, str]:
    tried: List[str] = []
    names = list(_file_names())
    found = ctypes.util.find_library("tessivo")
    if found and found not in names:
        names.insert(0, found)
    for name in names:
        try:
            return ctypes.CDLL(name), name
        except OSError as error:
            tried.append(f"{name}: {error}")
    raise LibraryNotFoundError(
        "No Tessivo library was found: none inside the package, "
        f"{LIBRARY_VARIABLE} is not set, and the system's loader found none ("
        + "; ".join(tried)
        + "). Install a wheel that carries the library, or set "
        f"{LIBRARY_VARIABLE} to libtessivo.so (Tessivo.dll on Windows)."
    )


def locate() -> Tuple[ctypes.CDLL, str]:
    """Loads the library: the package's own, else the environment's, else the system's."""
    path = _bundled() or _named_by_environment()
    if path is None:
        return _load_system()
    try:
        return ctypes.CDLL(str(path)), str(path)
    except OSError as error:
        raise LibraryNotFoundError(f"The Tessivo library {path} could not be loaded: {error}") from None


_lock = threading.Lock()
_library: Optional[Library] = None


def library() -> Library:
    """The library, loaded on the first call."""
    global _library
    with _lock:
        if _library is None:
            cdll, path = locate()
            _library = Library(cdll, path)
        return _library
