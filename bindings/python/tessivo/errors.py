"""The exceptions the package raises.

Mistakes in what the caller passes (a frame of the wrong size, a timestamp that goes back) are
the usual ``ValueError`` and ``TypeError``. A recorder the library would not start is a
``RecorderRefused`` with the library's code and reason. What FFmpeg refuses or how it ended is a
``TessivoError`` that carries FFmpeg's own last messages.
"""

from __future__ import annotations

from typing import Optional

from .kinds import Refusal


class TessivoError(Exception):
    """FFmpeg did not take what was written, or did not finish its output well.

    ``ffmpeg_messages`` holds the last lines FFmpeg wrote to its error output (empty when it
    never started); they are also part of the exception's text.
    """

    def __init__(self, message: str, ffmpeg_messages: str = "") -> None:
        self.ffmpeg_messages = ffmpeg_messages or ""
        text = message
        if self.ffmpeg_messages.strip():
            text += "\nFFmpeg said:\n" + self.ffmpeg_messages.rstrip()
        super().__init__(text)


class SettingsError(TessivoError, ValueError):
    """A recorder's or a job's setting that cannot be given to the library, or that it refused;
    ``setting`` names it."""

    def __init__(self, setting: str, message: str) -> None:
        self.setting = setting
        super().__init__(f"{setting}: {message}")


class FinishError(TessivoError):
    """FFmpeg did not end its output as asked; ``finish`` tells how it ended, when known."""

    def __init__(self, message: str, ffmpeg_messages: str, finish: Optional[object]) -> None:
        self.finish = finish
        super().__init__(message, ffmpeg_messages)


class EncoderUnavailableError(TessivoError):
    """The encoder kind asked for cannot encode on this machine (a GPU's encoder without its
    device or driver), and no fallback could take its place; the text holds FFmpeg's reason."""


class FFmpegNotFoundError(TessivoError, FileNotFoundError):
    """No FFmpeg program was given and none was found."""


class LibraryNotFoundError(TessivoError, OSError):
    """The Tessivo library itself could not be found or loaded."""


class LibraryVersionError(LibraryNotFoundError):
    """The Tessivo library found is older than this package needs; the text names both versions."""


class RecorderRefused(TessivoError):
    """The library did not start the recorder: ``refusal`` says why as a :class:`Refusal`, and
    ``reason`` in the library's words, which are also the exception's text.

    A refusal is also an instance of the error the package raised for it before the library
    told its reasons: :class:`SettingsError` for ``SETTINGS`` and ``CONTAINER``,
    :class:`FFmpegNotFoundError`, :class:`EncoderUnavailableError`, and ``MemoryError`` for
    ``RESOURCES``.
    """

    def __init__(self, refusal: Refusal, reason: str) -> None:
        self.refusal = refusal
        self.reason = reason
        TessivoError.__init__(self, reason)


class SettingsRefused(RecorderRefused, SettingsError):
    """``SETTINGS`` or ``CONTAINER``; ``setting`` is the parameter that the reason names first,
    or None when it names none the package knows."""

    def __init__(self, refusal: Refusal, reason: str, setting: Optional[str]) -> None:
        self.setting = setting  # type: ignore[assignment]
        RecorderRefused.__init__(self, refusal, reason)


class FFmpegNotFoundRefused(RecorderRefused, FFmpegNotFoundError):
    """``FFMPEG_NOT_FOUND``."""


class EncoderRefused(RecorderRefused, EncoderUnavailableError):
    """``ENCODER_MISSING``."""


class ResourcesRefused(RecorderRefused, MemoryError):
    """``RESOURCES``."""
