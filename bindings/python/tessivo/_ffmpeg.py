"""Finding the FFmpeg program, and the texts the library reads."""

from __future__ import annotations

import ctypes
import os
import shutil
from typing import Optional, Tuple, Union

from ._native import library
from .errors import FFmpegNotFoundError, LibraryNotFoundError, SettingsError

PathLike = Union[str, "os.PathLike[str]"]

# Windows allows paths of 32767 characters; UTF-8 may take three bytes for each.
_PATH_CAPACITY = 3 * 32768
_REASON_CAPACITY = 4096


def find_ffmpeg() -> Optional[str]:
    """The FFmpeg program a recording uses when it is given none, or None when there is none.

    The library's own search (``Tessivo_FindFFmpeg``) answers; without a library it can load,
    this is the ``ffmpeg`` on ``PATH``.
    """
    try:
        native = library()
    except LibraryNotFoundError:
        native = None
    if native is not None:
        buffer = ctypes.create_string_buffer(_PATH_CAPACITY)
        if not native.FindFFmpeg(buffer, _PATH_CAPACITY):
            return None
        return os.fsdecode(buffer.value)
    return shutil.which("ffmpeg")


def probe_encoder(encoder: object, ffmpeg: Optional[PathLike] = None) -> Tuple[bool, str]:
    """Whether the FFmpeg program (None: the one :func:`find_ffmpeg` finds) encodes with the kind
    on this machine, found by a short real encode whose answer the library keeps for the life of
    the process; and when it does not, FFmpeg's own words.
    """
    from ._settings import encoder_kind

    kind = encoder_kind(encoder)
    native = library()
    program = b"" if ffmpeg is None else text(ffmpeg, "ffmpeg")
    reason = ctypes.create_string_buffer(_REASON_CAPACITY)
    encodes = bool(native.ProbeEncoder(program, int(kind), reason, _REASON_CAPACITY))
    return encodes, reason.value.decode("utf-8", errors="replace")


def ffmpeg_or_found(ffmpeg: Optional[PathLike]) -> bytes:
    """The program to start: the one given, else the one found; raises when there is none."""
    if ffmpeg is not None:
        return text(ffmpeg, "ffmpeg")
    found = find_ffmpeg()
    if not found:
        raise FFmpegNotFoundError(
            "No FFmpeg was found: install it (Debian: apt-get install ffmpeg), put it on PATH, "
            "or pass ffmpeg='/path/to/ffmpeg'"
        )
    return os.fsencode(found)


def text(value: PathLike, name: str) -> bytes:
    """A path or address as the library reads it: bytes, neither empty nor holding a NUL."""
    try:
        encoded = os.fsencode(value)
    except TypeError:
        raise SettingsError(name, f"a path or address is a str or os.PathLike, not {value!r}") from None
    if not encoded:
        raise SettingsError(name, "cannot be empty")
    if b"\0" in encoded:
        raise SettingsError(name, "cannot hold a NUL character")
    return encoded
