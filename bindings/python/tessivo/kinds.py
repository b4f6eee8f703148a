"""The library's enumerations as Python enums."""

from __future__ import annotations

import enum
from typing import Union


class EncoderKind(enum.IntEnum):
    """The video codec settings of a recording (``enum TessivoEncoderKind``).

    The kinds that FFmpeg encodes from 4:2:0 (all but ``FFV1`` and ``PRORES``) are converted to
    I420 by the library before they reach FFmpeg, so the pipe carries 3/8 of the RGBA bytes. The
    hardware kinds are tried first with a short real encode; one that cannot encode on this machine
    gives way to the recorder's fallback (``fallback_encoder``, software H.264 by default).
    """

    H264 = 0  #: libx264
    H264_NVENC = 1  #: h264_nvenc (needs an NVIDIA GPU)
    H264_LOSSLESS = 2  #: libx264, preset ultrafast, crf 0
    HEVC = 3  #: libx265
    HEVC_NVENC = 4  #: hevc_nvenc (needs an NVIDIA GPU)
    FFV1 = 5  #: ffv1, pixel format left to FFmpeg
    VP8 = 6  #: libvpx
    VP9 = 7  #: libvpx-vp9
    PRORES = 8  #: prores_ks 4444, for MOV
    H264_QSV = 9  #: h264_qsv (needs an Intel GPU)
    HEVC_QSV = 10  #: hevc_qsv (needs an Intel GPU)
    H264_AMF = 11  #: h264_amf (needs an AMD GPU, Windows)
    HEVC_AMF = 12  #: hevc_amf (needs an AMD GPU, Windows)
    H264_VAAPI = 13  #: h264_vaapi (Linux, /dev/dri/renderD128)
    HEVC_VAAPI = 14  #: hevc_vaapi (Linux, /dev/dri/renderD128)

    @classmethod
    def of(cls, value: Union["EncoderKind", int, str]) -> "EncoderKind":
        """The kind for a member, its number, or its name in any case (``"h264_lossless"``)."""
        if isinstance(value, cls):
            return value
        if isinstance(value, str):
            try:
                return cls[value.strip().upper().replace("-", "_")]
            except KeyError:
                names = ", ".join(member.name.lower() for member in cls)
                raise ValueError(f"no encoder kind is named {value!r} (one of {names})") from None
        if isinstance(value, bool) or not isinstance(value, int):
            raise TypeError(f"an encoder kind is an EncoderKind, its number or its name, not {value!r}")
        return cls(value)


class Finish(enum.IntEnum):
    """How a recording's FFmpeg ended when it was finished (``TessivoFinish``)."""

    NONE = 0  #: FFmpeg never ran (it could not be started)
    COMPLETE = 1  #: FFmpeg read the end of its input and exited with code 0: the file is whole
    FAILED = 2  #: FFmpeg exited by itself with an error
    STOPPED = 3  #: FFmpeg still ran at the deadline, was asked to stop, and then exited
    KILLED = 4  #: FFmpeg did not stop when asked and was ended by force


class Refusal(enum.IntEnum):
    """Why the library did not start a recorder (``enum TessivoRefusal``).

    The codes never change between versions; the reason in words that comes with one may.
    """

    NONE = 0  #: nothing was refused
    SETTINGS = 1  #: a setting out of its range, or settings that cannot go together
    CONTAINER = 2  #: the output's container cannot carry what was asked
    FFMPEG_NOT_FOUND = 3  #: no ``ffmpeg`` was given and the library's search found none
    FFMPEG_NOT_STARTED = 4  #: the system would not run the program; the reason has its words
    ENCODER_MISSING = 5  #: the kind cannot encode on this machine, and no fallback can
    OUTPUT = 6  #: the output file's folder is missing or not writable
    RESOURCES = 7  #: memory, threads or descriptors ran out


class PixelFormat(enum.IntEnum):
    """What a recorder's frames hold, row after row from the top (``enum TessivoPixels``).

    The packed formats take ``bytes_per_pixel`` bytes a pixel; I420 and NV12 are a Y plane of a
    byte a pixel followed by their colour planes at half the width and height.
    """

    RGBA = 0  #: 4 bytes: R, G, B, A
    BGRA = 1  #: 4 bytes: B, G, R, A
    RGB24 = 2  #: 3 bytes: R, G, B
    BGR24 = 3  #: 3 bytes: B, G, R
    GRAY8 = 4  #: 1 byte
    I420 = 5  #: the Y plane, then U and V, each at half width and height
    NV12 = 6  #: the Y plane, then U and V interleaved at half width and height

    @property
    def bytes_per_pixel(self) -> int:
        """Bytes of one pixel; of one Y sample (1) for I420 and NV12."""
        return _BYTES_PER_PIXEL[self]

    @property
    def planar(self) -> bool:
        return self in (PixelFormat.I420, PixelFormat.NV12)

    @classmethod
    def of(cls, value: Union["PixelFormat", int, str]) -> "PixelFormat":
        """The format for a member, its number, or its name in any case (``"bgr24"``)."""
        if isinstance(value, cls):
            return value
        if isinstance(value, str):
            try:
                return cls[value.strip().upper()]
            except KeyError:
                names = ", ".join(member.name.lower() for member in cls)
                raise ValueError(f"no pixel format is named {value!r} (one of {names})") from None
        if isinstance(value, bool) or not isinstance(value, int):
            raise TypeError(f"a pixel format is a PixelFormat, its number or its name, not {value!r}")
        return cls(value)


_BYTES_PER_PIXEL = {
    PixelFormat.RGBA: 4,
    PixelFormat.BGRA: 4,
    PixelFormat.RGB24: 3,
    PixelFormat.BGR24: 3,
    PixelFormat.GRAY8: 1,
    PixelFormat.I420: 1,
    PixelFormat.NV12: 1,
}
