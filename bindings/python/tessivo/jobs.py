"""The one-shot jobs: joining two files, encoding an image sequence, taking a still.

Each runs FFmpeg to its end on the calling thread, with no time limit (the GIL is released
meanwhile), and raises :class:`tessivo.TessivoError` with FFmpeg's messages when FFmpeg did not
exit with code 0.
"""

from __future__ import annotations

from typing import Optional

from ._ffmpeg import PathLike, ffmpeg_or_found, text
from ._native import library
from ._settings import Encoder, encoder_kind, whole
from .errors import TessivoError


def _completed(session: Optional[int], what: str) -> None:
    native = library()
    if not session:
        raise MemoryError("Tessivo could not create the job (out of memory)")
    try:
        if not native.WaitForExit(session, 0):
            raise TessivoError(f"{what} failed: FFmpeg did not exit with code 0", native.messages(session))
    finally:
        native.CleanMuxingProcess(session)


def mux(
    output: PathLike,
    video: PathLike,
    audio: Optional[PathLike] = None,
    *,
    video_bitrate_kbps: int = 0,
    flv: bool = False,
    ffmpeg: Optional[PathLike] = None,
) -> None:
    """Joins a video file and a second input (usually the sound) into ``output``.

    The video is copied as it is. FFmpeg picks the format by the output's name and overwrites
    it; with ``flv=True`` the output is FLV, an existing file is kept, and ``audio`` is needed.
    """
    bitrate = whole("video_bitrate_kbps", video_bitrate_kbps)
    out = text(output, "output")
    primary = text(video, "video")
    if flv and audio is None:
        raise ValueError("audio: an FLV join needs a second input")
    second = b"" if audio is None else text(audio, "audio")
    program = ffmpeg_or_found(ffmpeg)
    session = library().StartMuxingProcess(0, bitrate, out, primary, second, program, 1 if flv else 0)
    _completed(session, f"Joining {primary.decode(errors='replace')} into {out.decode(errors='replace')}")


def encode_sequence(
    output: PathLike,
    pattern: PathLike,
    fps: int = 0,
    *,
    encoder: Encoder = "h264",
    ffmpeg: Optional[PathLike] = None,
) -> None:
    """Encodes numbered images such as ``frame%04d.png``, read at ``fps`` (0: FFmpeg's 25)."""
    rate = whole("fps", fps)
    kind = encoder_kind(encoder)
    out = text(output, "output")
    images = text(pattern, "pattern")
    program = ffmpeg_or_found(ffmpeg)
    session = library().StartSeqEncodeProcess(int(kind), rate, out, images, program)
    _completed(session, f"Encoding {images.decode(errors='replace')}")


def extract_still(
    output: PathLike,
    video: PathLike,
    offset_seconds: int,
    width: int,
    height: int,
    *,
    ffmpeg: Optional[PathLike] = None,
) -> None:
    """Writes the frame at a whole second of ``video``, scaled to width x height, as an image."""
    offset = whole("offset_seconds", offset_seconds)
    w = whole("width", width, least=1)
    h = whole("height", height, least=1)
    out = text(output, "output")
    source = text(video, "video")
    program = ffmpeg_or_found(ffmpeg)
    session = library().StartExtractProcess(offset, w, h, out, source, program)
    _completed(session, f"Taking a still of {source.decode(errors='replace')}")
