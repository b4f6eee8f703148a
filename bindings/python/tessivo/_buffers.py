"""The address of a caller's buffer for the length of one native call, without copying it.

Any object that offers the buffer protocol (a numpy array, bytes, bytearray, memoryview, array,
mmap) is held through ``PyObject_GetBuffer`` and released after the call. Samples are asked for
C-contiguous, which makes the object itself refuse a strided view; frames are asked for with
their strides, which the recorder judges itself (a slice of a wider image may be taken as rows
``row_bytes`` apart), so that its refusal can say what it takes.
"""

from __future__ import annotations

import ctypes
from typing import Tuple

_PyBUF_FORMAT = 0x0004
_PyBUF_C_CONTIGUOUS = 0x0038
_PyBUF_STRIDES = 0x0018


class _PyBuffer(ctypes.Structure):
    _fields_ = [
        ("buf", ctypes.c_void_p),
        ("obj", ctypes.c_void_p),
        ("len", ctypes.c_ssize_t),
        ("itemsize", ctypes.c_ssize_t),
        ("readonly", ctypes.c_int),
        ("ndim", ctypes.c_int),
        ("format", ctypes.c_char_p),
        ("shape", ctypes.POINTER(ctypes.c_ssize_t)),
        ("strides", ctypes.POINTER(ctypes.c_ssize_t)),
        ("suboffsets", ctypes.POINTER(ctypes.c_ssize_t)),
        ("internal", ctypes.c_void_p),
    ]


_get_buffer = ctypes.pythonapi.PyObject_GetBuffer
_get_buffer.argtypes = [ctypes.py_object, ctypes.POINTER(_PyBuffer), ctypes.c_int]
_get_buffer.restype = ctypes.c_int
_release_buffer = ctypes.pythonapi.PyBuffer_Release
_release_buffer.argtypes = [ctypes.POINTER(_PyBuffer)]
_release_buffer.restype = None


class HeldBuffer:
    """A buffer held for one call: ``held = buffer.hold(obj)``, the call, ``held.release()``.

    One instance serves one stream's calls, one at a time, again and again.
    """

    __slots__ = ("_view", "_what", "_held", "_request")

    def __init__(self, what: str, *, strided: bool = False) -> None:
        self._view = _PyBuffer()
        self._what = what
        self._held = False
        self._request = (_PyBUF_STRIDES if strided else _PyBUF_C_CONTIGUOUS) | _PyBUF_FORMAT

    def hold(self, source: object) -> "HeldBuffer":
        if self._held:
            raise RuntimeError(f"the {self._what} buffer is already held: one call at a time")
        try:
            _get_buffer(source, ctypes.byref(self._view), self._request)
        except TypeError:
            raise TypeError(
                f"the {self._what} must be a buffer (a numpy array, bytes, bytearray or "
                f"memoryview), not {type(source).__name__}"
            ) from None
        except (BufferError, ValueError) as error:
            # numpy refuses a strided view with a ValueError of its own, which says nothing of the way out.
            raise ValueError(
                f"the {self._what} must be C-contiguous ({error}); numpy.ascontiguousarray "
                "makes a contiguous copy"
            ) from None
        self._held = True
        return self

    def release(self) -> None:
        if self._held:
            self._held = False
            _release_buffer(ctypes.byref(self._view))

    @property
    def address(self) -> int:
        return self._view.buf or 0

    @property
    def nbytes(self) -> int:
        return self._view.len

    @property
    def itemsize(self) -> int:
        return self._view.itemsize

    @property
    def format(self) -> str:
        raw = self._view.format
        return raw.decode("ascii", errors="replace") if raw else "B"

    @property
    def shape(self) -> Tuple[int, ...]:
        view = self._view
        if view.ndim == 0 or not view.shape:
            return (view.len // max(view.itemsize, 1),)
        return tuple(view.shape[i] for i in range(view.ndim))

    @property
    def strides(self) -> Tuple[int, ...]:
        """Bytes from one item to the next along each axis; C order's when the buffer gives none."""
        view = self._view
        shape = self.shape
        if view.ndim == 0 or not view.strides:
            strides = []
            step = max(view.itemsize, 1)
            for extent in reversed(shape):
                strides.append(step)
                step *= extent
            return tuple(reversed(strides))
        return tuple(view.strides[i] for i in range(view.ndim))
