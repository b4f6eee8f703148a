"""The recorder: picture and sound in one FFmpeg, fed from a render or simulation loop."""

from __future__ import annotations

import contextlib
import ctypes
import inspect
import operator
import os
import threading
import weakref
from dataclasses import dataclass
from fractions import Fraction
from typing import TYPE_CHECKING, Iterator, Optional, Tuple

from . import _pixels, _refusals, _settings
from ._buffers import HeldBuffer
from ._ffmpeg import PathLike, text
from ._native import Library
from ._native import RecorderStats as _NativeStats
from ._native import library
from .errors import FinishError, TessivoError
from .kinds import EncoderKind, Finish, PixelFormat, Refusal

if TYPE_CHECKING:
    import numpy

#: How long leaving a ``with`` block waits for FFmpeg to finish the file, in seconds.
FINISH_TIMEOUT = 60.0

_FLOAT_FORMATS = frozenset(("f", "<f", "=f", "@f"))
_BYTE_FORMATS = frozenset(("B", "b", "c", "<B", "=B", "@B"))
_INT64_MAX = 2**63 - 1


@dataclass(frozen=True)
class RecorderStats:
    """A recorder's figures at one moment (``Recorder.stats``)."""

    #: Frames the recorder took: sent, or queued to be sent; a queued frame dropped later moves to
    #: ``video_frames_dropped``.
    video_frames_accepted: int
    #: Frames a dropping queue (``drop=True``) dropped: at the call, every buffer being in use, or
    #: out of the queue, to let the sound behind them go first.
    video_frames_dropped: int
    #: Sample frames the recorder took, of every sound track; sound a dropping queue had no room
    #: for is not among them.
    audio_sample_frames_accepted: int
    #: Frames in the queue's buffers now, the one being sent included; 0 without a queue.
    queued_frames: int
    max_queued_frames: int
    #: How long the picture and sound calls waited in all: for the pipe, or for a free buffer.
    blocked_seconds: float
    #: Frames FFmpeg reports encoded; None before its first report and without a picture.
    encoded_frames: Optional[int]
    #: FFmpeg's speed as a multiple of real time; None before it can tell.
    encoder_speed: Optional[float]
    #: The codec settings that encode the picture; None without a picture.
    encoder_in_use: Optional[EncoderKind]
    #: Bytes FFmpeg reports written so far; None before its first report.
    output_bytes: Optional[int]
    #: The part being written, from 1 (``split_seconds``, ``split_bytes``); 0 without parts.
    part_index: int

    @classmethod
    def _of(cls, native: _NativeStats) -> "RecorderStats":
        kind: Optional[EncoderKind] = None
        if native.encoderKindInUse >= 0:
            try:
                kind = EncoderKind(native.encoderKindInUse)
            except ValueError:
                kind = None
        return cls(
            video_frames_accepted=native.videoFramesAccepted,
            video_frames_dropped=native.videoFramesDropped,
            audio_sample_frames_accepted=native.audioSampleFramesAccepted,
            queued_frames=native.queuedFrames,
            max_queued_frames=native.maxQueuedFrames,
            blocked_seconds=native.blockedMicroseconds / 1e6,
            encoded_frames=None if native.encodedFrames < 0 else native.encodedFrames,
            encoder_speed=None if native.encoderSpeedPermille < 0 else native.encoderSpeedPermille / 1000,
            encoder_in_use=kind,
            output_bytes=None if native.outputBytes < 0 else native.outputBytes,
            part_index=native.partIndex,
        )


_NOTHING_YET = RecorderStats(0, 0, 0, 0, 0, 0.0, None, None, None, None, 0)


class _NativeRecorder:
    """The library's recorder, freed once it is closed and no array lent by ``frame()`` is left.

    An array of a borrowed frame points into the recorder's own buffers, which the clean frees;
    its memory is the ctypes object at the end of its chain of bases, which every view of it keeps
    alive, so the clean waits until the last of those objects is gone.
    """

    def __init__(self, native: Library, session: int) -> None:
        self._native = native
        self._session: Optional[int] = session
        self._lock = threading.Lock()
        self._lent = 0
        self._closed = False

    def lend(self, memory: object) -> None:
        with self._lock:
            self._lent += 1
        weakref.finalize(memory, self._returned)

    def close(self) -> None:
        with self._lock:
            self._closed = True
            if self._lent == 0:
                self._free()

    def _returned(self) -> None:
        with self._lock:
            self._lent -= 1
            if self._closed and self._lent == 0:
                self._free()

    def _free(self) -> None:
        session, self._session = self._session, None
        if session is not None:
            self._native.CleanRecorder(session)


def _timeout_ms(timeout: float) -> int:
    if isinstance(timeout, bool) or not isinstance(timeout, (int, float)) or not timeout >= 0:
        raise ValueError(f"a timeout is a number of seconds, 0 or more; got {timeout!r}")
    return min(int(timeout * 1000), _settings.INT32_MAX)


class Recorder:
    """One recording: frames of pixels and float32 sound into one FFmpeg, each at its time.

    ``Recorder("out.mp4", 1280, 720, fps=60, audio_rate=48000)`` makes a recording. Feed it
    with :meth:`record_video` (or draw into :meth:`frame`) and :meth:`record_audio`, then leave
    the ``with`` block (or call :meth:`finish` and :meth:`close`): FFmpeg reads the end of its
    input, finishes the file and exits, and leaving the block waits for that.

    The frames' format is fixed when FFmpeg starts. With ``pixel_format`` named, that is at once,
    in the constructor, which raises every refusal of the library. Without it (the default,
    None) the constructor asks the library's checks that need no FFmpeg
    (:func:`check_settings`), so that a setting it refuses still raises there, and FFmpeg
    starts at the first frame, in the format its shape says: ``(height, width, 4)`` uint8 RGBA,
    ``(height, width, 3)`` RGB, ``(height, width)`` or ``(height, width, 1)`` grey, a
    ``(height, width)`` uint32 array RGBA, a flat buffer by its size. Any other first call
    (:meth:`record_audio`, :meth:`frame`, :meth:`stop`, :meth:`finish`) starts it with RGBA, and
    a recording without a picture starts at once; a refusal of the start itself (no FFmpeg, a
    missing folder, an encoder missing here, a setting that does not go with the frames' format
    such as ``keep_alpha`` with RGB) then raises from that call. Name the format where sound may
    come before the first frame, or to meet those refusals in the constructor. :attr:`stats` and
    :attr:`messages` start nothing: before the start they tell nothing yet.

    With ``queue`` N > 0 (the default is 8) the recorder owns N frame buffers and a thread of
    its own that feeds FFmpeg, so a frame call converts the frame into a free buffer and
    returns; the loop waits only when all N are in use, or never with ``drop=True``, which then
    drops the frame and counts it in :attr:`stats`. ``queue=0`` writes each frame into the pipe
    on the calling thread. The native calls release the GIL, so other Python threads run while
    a call waits.

    Parameters:
        path: the output file (its extension picks the container unless ``output_format``
            does), or a stream address (``rtmp://``, ``rtmps://``).
        width, height: the frames' size in pixels; 0 and 0 for a recording of sound alone.
        fps: the output's constant frame rate (int, float, ``Fraction(30000, 1001)`` or a
            ``(numerator, denominator)`` tuple); 0 or None keeps each frame at its own time.
        encoder: an :class:`EncoderKind`, its number or its name.
        audio_rate: samples a second of the sound; 0 (the default) records no sound.
        channels: 1 or 2 interleaved float32 channels.
        audio_tracks: sound tracks, 1 (the default) to 8, all of that rate and channels, fed by
            ``record_audio(..., track=i)``: each a stream of its own, or mixed into one for a
            container that carries one sound stream (FLV, ``rtmp://``, WAV).
        queue: frame buffers of the recorder's own; 0 writes on the calling thread.
        drop: with a queue, drop a frame that finds every buffer in use instead of waiting.
        keyframe_interval: the longest time between two keyframes, in seconds; None: 2 s.
        ffmpeg: the FFmpeg program; None: the one the library finds (:func:`tessivo.find_ffmpeg`).
        output_format: FFmpeg's ``-f`` name; None: from the output's name.
        video_bitrate_kbps, audio_bitrate_kbps: 0 leaves them to the codec.
        flip: None, ``"vertical"`` (frames whose first row is the bottom one, as OpenGL reads
            them) or ``"horizontal"``.
        plain_output: the container as FFmpeg writes it, without the library's crash-safe
            writing.
        keep_alpha: keep the frames' alpha where the kind and the container carry it.
        also_stream_to: a second output of the same encode, in FLV: a stream address
            (``rtmp://``) whose server may go away without ending the file. The encode is then
            the live one.
        replay_seconds: N > 0 keeps the last N seconds (at most 86400) for
            :meth:`save_replay`; ``path`` may then be None to keep only those. A replay takes
            H.264 or HEVC and AAC.
        pixel_format: what a frame holds, a :class:`PixelFormat` or its name (``"rgba"``,
            ``"bgra"``, ``"rgb24"``, ``"bgr24"``, ``"gray8"``, ``"i420"``, ``"nv12"``); None: the
            first frame's shape says it (above).
        row_bytes: bytes from one row's start to the next (the Y plane's for I420 and NV12); 0
            or None: packed. A numpy slice of a wider image, ``image[:, x0:x1]``, whose rows are
            that far apart is then recorded as it is, without a copy.
        quality: 0, the kind's default; 1 (smallest) to 100 (best: lossless where the kind has
            it), mapped by the library onto each encoder's own scale.
        speed: 0, the kind's default; 1 (slowest, smallest) to 10 (fastest).
        encoder_options: options for the video encoder, FFmpeg's own names without the dash: a
            dict (``{"tune": "animation"}``) or a list of ``(name, value)`` pairs, in their
            order; the library refuses an option it does not pass on.
        index_first: MP4, MOV and M4A with their index before the media (streamable from a web
            server), by a copy once FFmpeg has finished; False: the file is finished in place.
        split_seconds: N > 0 starts a new part (``take-0001.mp4``, ``take-0002.mp4``, ...) at the
            first keyframe N seconds after a part began; 0: one file.
        split_bytes: N > 0 keeps each part below N bytes; 0: no limit.
        keep_alpha: the frames' alpha into the file: with ``FFV1`` (bgra, lossless) or ``VP9``
            (yuva420p, into Matroska or WebM only, which mark it ``alpha_mode`` 1 as browsers
            read it) or ``PRORES`` (4444 with alpha, in MOV); any other kind or container is
            refused.
        fallback_encoder: the kind used when a hardware ``encoder`` cannot encode on this
            machine (found by a short real encode); None: no fallback, and the start fails.

    Raises :class:`tessivo.RecorderRefused` when the library does not start the recorder, with
    its :class:`tessivo.Refusal` and its reason (a settings refusal is also a
    :class:`tessivo.SettingsError`, a ``ValueError``); and :class:`tessivo.SettingsError` for a
    value no field of the library's settings can hold (a float width, ``flip="sideways"``).
    """

    def __init__(
        self,
        path: Optional[PathLike],
        width: int,
        height: int,
        fps: _settings.FrameRate = 30,
        *,
        encoder: _settings.Encoder = EncoderKind.H264,
        audio_rate: int = 0,
        channels: int = 2,
        audio_tracks: int = 1,
        queue: int = 8,
        drop: bool = False,
        keyframe_interval: Optional[float] = None,
        ffmpeg: Optional[PathLike] = None,
        output_format: Optional[str] = None,
        video_bitrate_kbps: int = 0,
        audio_bitrate_kbps: int = 0,
        flip: Optional[str] = None,
        plain_output: bool = False,
        keep_alpha: bool = False,
        fallback_encoder: Optional[_settings.Encoder] = EncoderKind.H264,
        also_stream_to: Optional[str] = None,
        replay_seconds: int = 0,
        pixel_format: _settings.Pixels = None,
        row_bytes: Optional[int] = 0,
        quality: int = 0,
        speed: int = 0,
        encoder_options: _settings.EncoderOptions = None,
        index_first: bool = False,
        split_seconds: int = 0,
        split_bytes: int = 0,
    ) -> None:
        self._session: Optional[int] = None
        self._recorder: Optional[_NativeRecorder] = None
        self._closed = False
        given = _settings.native(
            path=path,
            width=width,
            height=height,
            fps=fps,
            encoder=encoder,
            audio_rate=audio_rate,
            channels=channels,
            audio_tracks=audio_tracks,
            queue=queue,
            drop=drop,
            keyframe_interval=keyframe_interval,
            ffmpeg=ffmpeg,
            output_format=output_format,
            video_bitrate_kbps=video_bitrate_kbps,
            audio_bitrate_kbps=audio_bitrate_kbps,
            flip=flip,
            plain_output=plain_output,
            keep_alpha=keep_alpha,
            fallback_encoder=fallback_encoder,
            also_stream_to=also_stream_to,
            replay_seconds=replay_seconds,
            pixel_format=pixel_format,
            row_bytes=row_bytes,
            quality=quality,
            speed=speed,
            encoder_options=encoder_options,
            index_first=index_first,
            split_seconds=split_seconds,
            split_bytes=split_bytes,
        )
        self._native = library()
        checked = given.checked
        self._checked = checked
        self._path = os.fsdecode(given.struct.outputPath or b"")
        self._replay = given.struct.replaySeconds > 0
        self._lock = threading.Lock()
        self._start_lock = threading.Lock()
        self._given = given
        self._format: Optional[PixelFormat] = None
        self._layout: Optional[_pixels.Layout] = None
        self._lending = False
        # A borrowed buffer that a block which raised handed back to no one; the next frame() lends it.
        self._kept_buffer: Optional[int] = None
        self._frames_taken = 0
        self._video_buffer = HeldBuffer("frame", strided=True)
        # One buffer and one last time for each track, which its own thread alone uses.
        self._audio_buffers = [HeldBuffer("samples") for _ in range(max(checked.audio_tracks, 1))]
        self._last_frame_time = -1
        self._last_samples_times = [-1] * max(checked.audio_tracks, 1)
        self._stopped = False
        self._finish: Optional[Finish] = None
        self._final_stats: Optional[RecorderStats] = None
        self._final_messages = ""
        if checked.pixel_format is None and checked.width:
            settings = ctypes.byref(given.struct)
            code, reason = _refusals.read(
                lambda buffer, capacity: self._native.CheckRecorderSettings(settings, buffer, capacity)
            )
            if code:
                raise _refusals.refusal_error(code, reason)
        else:
            self._started(checked.pixel_format)

    # ---- what the recording is -----------------------------------------------------------

    @property
    def path(self) -> str:
        return self._path

    @property
    def width(self) -> int:
        return self._checked.width

    @property
    def height(self) -> int:
        return self._checked.height

    @property
    def pixel_format(self) -> Optional[PixelFormat]:
        """What the frames hold; None while the first frame is still to say it."""
        return self._format if self._format is not None else self._checked.pixel_format

    @property
    def row_bytes(self) -> int:
        """Bytes from one row's start to the next as the settings give it; 0: packed."""
        return self._checked.row_bytes

    @property
    def frame_bytes(self) -> Optional[int]:
        """The bytes of every frame in its format (RGBA: width * height * 4); 0 without a picture,
        None while the format is still to be said."""
        if not self._checked.width:
            return 0
        format = self.pixel_format
        return None if format is None else self._checked.layout(format).frame_bytes

    @property
    def fps(self) -> Optional[Fraction]:
        """The output's constant rate; None when each frame keeps its own time."""
        numerator, denominator = self._checked.fps
        return Fraction(numerator, denominator) if numerator else None

    @property
    def audio_rate(self) -> int:
        return self._checked.audio_rate

    @property
    def channels(self) -> int:
        """1 or 2; 0 without sound."""
        return self._checked.channels

    @property
    def audio_tracks(self) -> int:
        """The sound tracks, 1 to 8; 0 without sound."""
        return self._checked.audio_tracks

    @property
    def encoder(self) -> EncoderKind:
        return self._checked.encoder

    @property
    def closed(self) -> bool:
        return self._closed

    # ---- the writes ----------------------------------------------------------------------

    def record_video(self, frame: object, timestamp_us: Optional[int] = None) -> None:
        """Sends one frame, top row first, at ``timestamp_us`` microseconds.

        ``frame`` is a buffer of one frame in the recorder's format: a uint8 numpy array of
        shape ``(height, width, 4)`` for RGBA and BGRA (or ``(height, width)`` of uint32),
        ``(height, width, 3)`` for RGB24 and BGR24, ``(height, width)`` for GRAY8, or any
        C-contiguous buffer of exactly the frame's bytes (bytes, a memoryview, a flat array; for
        I420 and NV12 the three planes one after the other). Its rows are ``row_bytes`` apart:
        packed, or as a slice of a wider image when the recorder was made with that
        ``row_bytes``. It is read in place, not copied, and may be reused as soon as the call
        returns. Items of another type (a float image) raise TypeError; another shape, size or
        layout ValueError, saying what the recorder takes. A timestamp of None puts the frame
        one output frame after the previous (the first at 0); without an ``fps`` every frame
        needs its own. Raises :class:`tessivo.TessivoError`, with FFmpeg's messages, when
        FFmpeg does not take the frame.
        """
        self._open_for_writes()
        checked = self._checked
        if not checked.width:
            raise ValueError("this recording has no picture: its width and height are 0")
        time = self._time(timestamp_us, self._last_frame_time, "frame")
        if time < 0 and not checked.fps[0]:
            raise ValueError("without an fps every frame needs its own timestamp_us")
        held = self._video_buffer.hold(frame)
        try:
            named = self.pixel_format
            item = _pixels.check_items(frame, held, named)
            format = named
            if format is None:
                format = _pixels.format_of(held, item, checked.width, checked.height, checked.row_bytes)
            address = _pixels.frame_address(frame, held, item, checked.layout(format))
            session = self._started(format)
            if self._format is not format:
                # Another thread's call started the recorder first, in RGBA.
                address = _pixels.frame_address(frame, held, item, checked.layout(self._format))
            taken = self._native.RecordVideoFrame(session, address, time)
        finally:
            held.release()
        self._frame_sent(taken, time)

    @contextlib.contextmanager
    def frame(self, timestamp_us: Optional[int] = None) -> Iterator[Optional["numpy.ndarray"]]:
        """A frame buffer of the recorder's own to draw into, sent at ``timestamp_us`` on leaving
        the block::

            with recorder.frame() as pixels:
                pixels[...] = 0                 # (height, width, 4) uint8 for RGBA
                draw(pixels)

        The array is a writable numpy view of the buffer: ``(height, width, channels)``,
        ``(height, width)`` for GRAY8, the frame's bytes flat for I420 and NV12, its rows
        ``row_bytes`` apart. Nothing is copied: the recorder converts or sends the buffer itself.
        It needs a queue (``queue`` > 0): a waiting queue waits for a free buffer, and a dropping
        one (``drop=True``) with none free gives None instead of an array (the frame is counted as
        dropped): skip the drawing. One frame is lent at a time, by the picture's thread.

        After the block the array is read-only, so that a write into it raises ValueError, and it
        never reaches freed memory: the recorder's buffers are freed once it is closed and no
        such array (or a view of one) is left. A block that raises sends nothing: the library
        refuses the buffer (at time 0 once a frame was taken, or without a time where the
        recording has no ``fps``), or, for a first frame it would take, the next ``frame()``
        lends the same buffer again.
        """
        self._open_for_writes()
        checked = self._checked
        if not checked.width:
            raise ValueError("this recording has no picture: its width and height are 0")
        if checked.queue <= 0:
            raise ValueError("a borrowed frame needs the recorder's own buffers: make it with queue > 0")
        if self._lending:
            raise RuntimeError("one borrowed frame at a time: the block of the previous frame() is still open")
        time = self._time(timestamp_us, self._last_frame_time, "frame")
        if time < 0 and not checked.fps[0]:
            raise ValueError("without an fps every frame needs its own timestamp_us")
        session = self._started()
        address = self._kept_buffer or self._borrow(session)
        self._kept_buffer = None
        if address is None:
            yield None
            return
        pixels, memory = self._lent_view(address)
        self._lending = True
        try:
            yield pixels
        except BaseException:
            self._hand_back(session, address)
            raise
        finally:
            self._lending = False
            pixels.flags.writeable = False
            memory.flags.writeable = False
        self._frame_sent(self._native.SubmitVideoFrame(session, address, time), time)

    def record_audio(self, samples: object, timestamp_us: Optional[int] = None, track: int = 0) -> None:
        """Sends interleaved float32 samples, starting at ``timestamp_us`` microseconds.

        ``samples`` is any C-contiguous buffer of 32-bit floats, ``channels`` to a sample
        frame: a numpy float32 array of shape ``(n, channels)`` or ``(n * channels,)``, an
        ``array.array('f')``, or raw bytes of them. It is read in place. None places the
        samples right after the previous ones of the track (the first at 0). Sound may leave
        gaps, which FFmpeg fills with silence. ``track`` is one of the ``audio_tracks``, from
        0, each with its own times; each may be fed from a thread of its own. Raises
        :class:`tessivo.TessivoError` when FFmpeg does not take them.
        """
        session = self._writable()
        channels = self._checked.channels
        if not channels:
            raise ValueError("this recording has no sound: its audio_rate is 0")
        tracks = self._checked.audio_tracks
        if isinstance(track, bool) or not isinstance(track, int) or not 0 <= track < tracks:
            raise ValueError(f"track is one of the recording's sound tracks, 0 to {tracks - 1}; got {track!r}")
        time = self._time(timestamp_us, self._last_samples_times[track], "samples")
        held = self._audio_buffers[track].hold(samples)
        try:
            sample_frames = self._sample_frames(held, channels)
            if sample_frames == 0:
                return
            if track == 0:
                taken = self._native.RecordAudio(session, held.address, sample_frames, time)
            else:
                taken = self._native.RecordAudioTrack(session, track, held.address, sample_frames, time)
        finally:
            held.release()
        if not taken:
            raise self._refused("samples", time)
        if time >= 0:
            self._last_samples_times[track] = time

    # ---- pauses and chapters -------------------------------------------------------------

    def pause(self, paused: bool = True) -> None:
        """Leaves out every frame and sample given from now on, until :meth:`resume`.

        While paused the writes take their frames and samples and send nothing (a frame counts
        in ``stats.video_frames_dropped``); after the resume the recording goes on where it
        paused, without a gap, picture and sound in step, whether the calls give their own
        ``timestamp_us`` (the paused span is taken out of every stream alike) or None. Their
        times still follow the rules while paused: each later than the previous one. Pausing
        twice, or resuming a recording that runs, changes nothing. Raises
        :class:`tessivo.TessivoError` when FFmpeg has stopped reading.
        """
        if not isinstance(paused, bool):
            raise TypeError(f"paused is True or False, not {paused!r}")
        session = self._writable()
        if not self._native.PauseRecorder(session, 1 if paused else 0):
            raise TessivoError(
                f"the recorder of {self._path} could not {'pause' if paused else 'resume'}: FFmpeg "
                "could not be started, has exited or stopped reading",
                self._native.messages(session),
            )

    def resume(self) -> None:
        """Goes on where :meth:`pause` left the recording: ``pause(False)``."""
        self.pause(False)

    def add_chapter(self, name: Optional[str] = None) -> bool:
        """A chapter mark at the time of the last frame sent, named ``name`` (None: "Chapter N").

        True when the mark is kept: the containers that carry chapters (MP4, MOV, Matroska,
        WebM) get it; False for any other.
        """
        if name is not None and not isinstance(name, str):
            raise TypeError(f"a chapter's name is a str or None, not {name!r}")
        encoded = None if name is None else name.encode("utf-8")
        if encoded is not None and b"\0" in encoded:
            raise ValueError("a chapter's name cannot hold a NUL character")
        return bool(self._native.AddChapter(self._writable(), encoded))

    # ---- the end -------------------------------------------------------------------------

    def stop(self) -> None:
        """Ends FFmpeg's input once every queued frame is sent; FFmpeg then finishes the file.

        Does not wait for that: :meth:`finish` does. Later writes raise.
        """
        session = self._started()
        if not self._stopped:
            self._stopped = True
            self._native.StopRecorder(session)

    def finish(self, timeout: float = FINISH_TIMEOUT) -> Finish:
        """Stops the input and waits up to ``timeout`` seconds for FFmpeg to finish the file.

        Returns :attr:`Finish.COMPLETE` when FFmpeg exited with code 0, and
        :attr:`Finish.STOPPED` when it still ran at the deadline and exited once asked to stop.
        Raises :class:`tessivo.FinishError` with FFmpeg's messages otherwise. A second call
        returns the first's result.
        """
        if self._finish is not None:
            return self._finish
        milliseconds = _timeout_ms(timeout)
        session = self._started()
        self._stopped = True
        answer = self._native.FinishSession(session, milliseconds)
        try:
            result = Finish(answer)
        except ValueError:
            raise FinishError(
                f"Tessivo_FinishSession answered {answer}, which this package does not know",
                self._native.messages(session),
                None,
            ) from None
        self._finish = result
        if result in (Finish.COMPLETE, Finish.STOPPED):
            return result
        raise FinishError(_FINISH_TEXT[result].format(timeout=timeout), self._native.messages(session), result)

    def close(self) -> None:
        """Frees the recorder, ending FFmpeg's input first if that was not done.

        It does not wait for FFmpeg (:meth:`finish` does); an FFmpeg still running finishes on
        its own. :attr:`stats` and :attr:`messages` keep their last values. A second call does
        nothing. A recorder that never started (no frame, sound or end came) has nothing to
        free and makes no file.
        """
        with self._start_lock, self._lock:
            if self._closed:
                return
            self._closed = True
            session = self._session
            if session is None:
                self._final_stats = _NOTHING_YET
                return
            if not self._stopped:
                self._stopped = True
                self._native.StopRecorder(session)
            self._final_stats = self._read_stats(session)
            self._final_messages = self._native.messages(session)
            self._session = None
            self._recorder.close()

    def __enter__(self) -> "Recorder":
        return self

    def __exit__(self, exc_type: object, exc: object, traceback: object) -> None:
        try:
            # A recorder the loop's exception came before has nothing to finish.
            if not self._closed and (self._session is not None or exc_type is None):
                if exc_type is None:
                    self.finish(FINISH_TIMEOUT)
                else:
                    # The loop's own exception is the one to see; the file is finished as far
                    # as it got.
                    try:
                        self.finish(FINISH_TIMEOUT)
                    except TessivoError:
                        pass
        finally:
            self.close()

    def __del__(self) -> None:
        recorder = getattr(self, "_recorder", None)
        if recorder is not None and not self._closed:
            self._closed = True
            self._session = None
            try:
                recorder.close()
            except Exception:  # noqa: BLE001 - nothing can be reported from a finalizer
                pass

    # ---- the replay ----------------------------------------------------------------------

    def save_replay(self, path: PathLike) -> bool:
        """Writes the last ``replay_seconds``, from the keyframe before them, into ``path``.

        The streams are copied into the container that the name asks for (``.mp4``, ``.mkv``,
        ``.ts`` ...) while the recording goes on; the call returns once FFmpeg has written the
        file: True then, False before FFmpeg has kept anything and when it could not write
        ``path``. Works from any thread, and after :meth:`stop` until :meth:`close`.
        """
        if not self._replay:
            raise ValueError("this recorder keeps no replay: its replay_seconds is 0")
        file = text(path, "path")
        session = self._live()
        # Before the start FFmpeg has kept nothing.
        return session is not None and bool(self._native.SaveReplay(session, file))

    # ---- what it did ---------------------------------------------------------------------

    @property
    def stats(self) -> RecorderStats:
        """The figures so far, from any thread; after :meth:`close`, the last ones."""
        with self._lock:
            session = self._session
            if session is None:
                if self._closed and self._final_stats is None:
                    raise ValueError("the recorder was closed before it had figures")
                return self._final_stats or _NOTHING_YET
            return self._read_stats(session)

    @property
    def messages(self) -> str:
        """The last lines FFmpeg wrote to its error output; after :meth:`close`, the last ones."""
        with self._lock:
            session = self._session
            if session is None:
                return self._final_messages
            return self._native.messages(session)

    # ---- inside --------------------------------------------------------------------------

    def _live(self) -> Optional[int]:
        """The session; None before the start."""
        if self._closed:
            raise ValueError("the recorder is closed")
        return self._session

    def _started(self, format: Optional[PixelFormat] = None) -> int:
        """The session, started in ``format`` (RGBA when None) unless it has started already."""
        session = self._session
        if session is not None:
            return session
        with self._start_lock:
            if self._closed:
                raise ValueError("the recorder is closed")
            if self._session is None:
                struct = self._given.struct
                format = PixelFormat.RGBA if format is None else format
                struct.pixelFormat = int(format)
                session = self._native.StartRecorder(ctypes.byref(struct))
                if not session:
                    raise _refusals.refusal_error(*_refusals.read(self._native.GetLastRefusal))
                self._format = format
                self._layout = self._checked.layout(format) if self._checked.width else None
                self._recorder = _NativeRecorder(self._native, session)
                self._session = session
            return self._session

    def _open_for_writes(self) -> None:
        self._live()
        if self._stopped:
            raise ValueError("the recording was stopped: it takes no more frames or samples")

    def _writable(self) -> int:
        self._open_for_writes()
        return self._started()

    def _frame_sent(self, taken: int, time: int) -> None:
        if not taken:
            raise self._refused("frame", time)
        self._frames_taken += 1
        if time >= 0:
            self._last_frame_time = time

    def _dropped(self, session: int) -> int:
        return self._read_stats(session).video_frames_dropped

    def _borrow(self, session: int) -> Optional[int]:
        """A buffer of the recorder's; None when a dropping queue had none free."""
        dropping = self._checked.drop
        before = self._dropped(session) if dropping else 0
        address = self._native.BorrowVideoFrame(session)
        if address:
            return address
        if dropping and self._dropped(session) > before:
            return None
        raise TessivoError(
            f"the recorder of {self._path} lent no frame buffer: FFmpeg could not be started, has "
            "exited or stopped reading",
            self._native.messages(session),
        )

    def _lent_view(self, address: int) -> Tuple["numpy.ndarray", "numpy.ndarray"]:
        """The numpy view of a borrowed buffer, and the flat array of its bytes under it."""
        import numpy

        layout = self._layout
        memory_object = (ctypes.c_uint8 * layout.frame_bytes).from_address(address)
        memory = numpy.frombuffer(memory_object, numpy.uint8)
        self._recorder.lend(memory_object)
        if layout.format.planar:
            return memory, memory
        pixel = layout.format.bytes_per_pixel
        shape = layout.shape
        strides = (layout.row_bytes, pixel, 1)[: len(shape)]
        if len(shape) == 2:
            strides = (layout.row_bytes, 1)
        pixels = numpy.lib.stride_tricks.as_strided(memory, shape=shape, strides=strides, writeable=True)
        return pixels, memory

    def _hand_back(self, session: int, address: int) -> None:
        """Returns a borrowed buffer whose block raised, recording nothing where the library can
        refuse it; else keeps it for the next frame()."""
        if self._frames_taken:
            self._native.SubmitVideoFrame(session, address, 0)
        elif not self._checked.fps[0]:
            self._native.SubmitVideoFrame(session, address, -1)
        else:
            self._kept_buffer = address

    def _read_stats(self, session: int) -> RecorderStats:
        native = _NativeStats()
        native.structSize = ctypes.sizeof(_NativeStats)
        if not self._native.GetRecorderStats(session, ctypes.byref(native)):
            raise TessivoError("Tessivo did not fill the recorder's statistics")
        return RecorderStats._of(native)

    @staticmethod
    def _time(timestamp_us: Optional[int], previous: int, what: str) -> int:
        if timestamp_us is None:
            return -1
        if isinstance(timestamp_us, bool):
            raise TypeError(f"timestamp_us is a whole number of microseconds or None, not {timestamp_us!r}")
        try:
            time = operator.index(timestamp_us)
        except TypeError:
            raise TypeError(
                f"timestamp_us is a whole number of microseconds or None, not {timestamp_us!r}"
            ) from None
        if time < 0 or time > _INT64_MAX:
            raise ValueError(f"timestamp_us is from 0 to 2**63 - 1 (None: the next); got {time}")
        if time <= previous:
            raise ValueError(f"timestamp_us={time} is not later than the previous {what}'s, {previous}")
        return time

    @staticmethod
    def _sample_frames(held: HeldBuffer, channels: int) -> int:
        fmt = held.format
        if fmt not in _FLOAT_FORMATS and fmt not in _BYTE_FORMATS:
            raise TypeError(
                f"samples are 32-bit floats; these have the format {fmt!r} "
                "(numpy: samples.astype(numpy.float32))"
            )
        frame_bytes = 4 * channels
        if held.nbytes % frame_bytes:
            raise ValueError(
                f"the samples hold {held.nbytes} bytes, not a whole number of {channels}-channel "
                f"float32 sample frames ({frame_bytes} bytes each)"
            )
        shape = held.shape
        if fmt in _FLOAT_FORMATS and len(shape) == 2 and shape[1] != channels:
            raise ValueError(f"samples of {channels} channels have the shape (n, {channels}); these have {shape}")
        sample_frames = held.nbytes // frame_bytes
        if sample_frames > _settings.INT32_MAX:
            raise ValueError(f"at most {_settings.INT32_MAX} sample frames go in one call; split them")
        return sample_frames

    def _refused(self, what: str, time: int) -> TessivoError:
        when = "the next time" if time < 0 else f"{time} us"
        return TessivoError(
            f"FFmpeg did not take the {what} at {when} for {self._path}: it could not be started, "
            "has exited or stopped reading, or the time was not later than the one the previous "
            "call without a timestamp took",
            self._native.messages(self._started()),
        )


def check_settings(path: Optional[PathLike], width: int, height: int, fps: _settings.FrameRate = 30,
                   **options: object) -> Tuple[Refusal, str]:
    """Whether the library would start a :class:`Recorder` of these parameters, starting nothing.

    Takes the Recorder's parameters and asks the library's own checks, those that need no FFmpeg
    (``Tessivo_CheckRecorderSettings``): ``(Refusal.NONE, "")`` when they pass, else the first
    refusal and its reason. A value that no field can hold raises :class:`tessivo.SettingsError`,
    as the Recorder does.
    """
    bound = inspect.signature(Recorder).bind(path, width, height, fps, **options)
    bound.apply_defaults()
    given = _settings.native(**bound.arguments)
    native = library()

    def check(reason: ctypes.Array, capacity: int) -> int:
        return native.CheckRecorderSettings(ctypes.byref(given.struct), reason, capacity)

    code, reason = _refusals.read(check)
    return _refusals.refusal_of(code), reason


_FINISH_TEXT = {
    Finish.NONE: "FFmpeg never ran: it could not be started",
    Finish.FAILED: "FFmpeg exited with an error; the file may be incomplete",
    Finish.KILLED: "FFmpeg did not finish within {timeout:g} s nor stop when asked, and was ended by force",
}
