"""A frame's pixels as the recorder takes them: its format, its layout, and the checks of a buffer.

The library reads a frame of ``frame_bytes`` bytes from one address: rows ``row_bytes`` apart
from the top, and for I420 and NV12 the colour planes after the Y plane (the header's
``TessivoPixels``). A buffer passes when its items are bytes (or, for the 4-byte formats, whole
pixels of uint32), its shape is the frame's, its pixels lie side by side in each row and its rows
are ``row_bytes`` apart; every other buffer is refused with what the recorder takes instead.
"""

from __future__ import annotations

from dataclasses import dataclass
from typing import Optional, Tuple

from ._buffers import HeldBuffer
from .kinds import PixelFormat

_BYTE_ITEMS = frozenset(("B", "c"))
_WORD_ITEMS = frozenset(("I", "L"))


@dataclass(frozen=True)
class Layout:
    """Where a width x height frame of one format lies in the host's memory."""

    format: PixelFormat
    width: int
    height: int
    #: Bytes from one row's start to the next (the Y plane's for I420 and NV12).
    row_bytes: int
    frame_bytes: int

    @property
    def packed_row_bytes(self) -> int:
        return self.width * self.format.bytes_per_pixel

    @property
    def shape(self) -> Tuple[int, ...]:
        """The numpy shape of one frame: (height, width, channels), (height, width) for grey, and
        one flat run of bytes for I420 and NV12."""
        if self.format.planar:
            return (self.frame_bytes,)
        if self.format is PixelFormat.GRAY8:
            return (self.height, self.width)
        return (self.height, self.width, self.format.bytes_per_pixel)


def layout_of(format: PixelFormat, width: int, height: int, row_bytes: int) -> Layout:
    """The library's layout (``HostLayoutOf``): rowBytes 0 is packed; I420's U and V rows are
    (rowBytes + 1) / 2 bytes, NV12's UV rows rowBytes rounded up to even, (height + 1) / 2 each."""
    row = row_bytes if row_bytes > 0 else width * format.bytes_per_pixel
    frame = row * height
    chroma_rows = (height + 1) // 2
    if format is PixelFormat.I420:
        frame += 2 * ((row + 1) // 2) * chroma_rows
    elif format is PixelFormat.NV12:
        frame += (row + (row & 1)) * chroma_rows
    return Layout(format, width, height, row, frame)


def _item(held: HeldBuffer) -> Optional[int]:
    """1 for bytes, 4 for 32-bit unsigned words, None for any other item."""
    code = held.format.lstrip("@=<>!")
    if code in _BYTE_ITEMS and held.itemsize == 1:
        return 1
    if code in _WORD_ITEMS and held.itemsize == 4:
        return 4
    return None


def _items_of(source: object, held: HeldBuffer) -> str:
    dtype = getattr(source, "dtype", None)
    if dtype is not None:
        return f"dtype {dtype}"
    return f"items of the format {held.format!r}, {held.itemsize} bytes each"


def check_items(source: object, held: HeldBuffer, format: Optional[PixelFormat]) -> int:
    """The buffer's item size, refusing items that are not a frame's bytes (TypeError)."""
    item = _item(held)
    if item == 1 or (item == 4 and (format is None or format.bytes_per_pixel == 4)):
        return item
    takes = "uint8 bytes" + (" (or uint32 pixels)" if format is None or format.bytes_per_pixel == 4 else "")
    hint = ""
    if getattr(source, "dtype", None) is not None and getattr(source.dtype, "kind", "") == "f":
        hint = "; numpy: (frame * 255).clip(0, 255).astype(numpy.uint8) for colours from 0 to 1"
    raise TypeError(f"a frame holds {takes}; this one has {_items_of(source, held)}{hint}")


def format_of(held: HeldBuffer, item: int, width: int, height: int, row_bytes: int) -> PixelFormat:
    """The format a frame's shape says, for a recorder given none: 4 channels (or uint32 pixels)
    RGBA, 3 RGB24, 1 or none GRAY8; a flat buffer by its size."""
    shape = held.shape
    if item == 4:
        return PixelFormat.RGBA
    if len(shape) == 3 and shape[2] in (1, 3, 4):
        return {4: PixelFormat.RGBA, 3: PixelFormat.RGB24, 1: PixelFormat.GRAY8}[shape[2]]
    if len(shape) == 2:
        return PixelFormat.GRAY8
    if len(shape) == 1 and not row_bytes:
        for format in (PixelFormat.RGBA, PixelFormat.RGB24, PixelFormat.GRAY8):
            if held.nbytes == width * height * format.bytes_per_pixel:
                return format
    raise ValueError(
        f"the recorder was given no pixel_format, and a frame of shape {shape} ({held.nbytes} bytes) "
        f"says none: it takes ({height}, {width}, 4) RGBA, ({height}, {width}, 3) RGB or "
        f"({height}, {width}) grey uint8 arrays; name pixel_format= for the others (bgra, bgr24, "
        "i420, nv12)"
    )


def _c_contiguous(held: HeldBuffer) -> bool:
    step = held.itemsize
    for extent, stride in zip(reversed(held.shape), reversed(held.strides)):
        if extent > 1 and stride != step:
            return False
        step *= extent
    return True


def frame_address(source: object, held: HeldBuffer, item: int, layout: Layout) -> int:
    """The address the library reads the frame from, once the buffer is found to hold exactly
    one frame of the layout (ValueError otherwise)."""
    shape, strides = held.shape, held.strides
    if len(shape) == 1 or layout.format.planar:
        if not _c_contiguous(held):
            raise ValueError(
                f"a {layout.format.name.lower()} frame must be C-contiguous; numpy.ascontiguousarray "
                "makes a contiguous copy"
            )
        if held.nbytes != layout.frame_bytes:
            raise ValueError(
                f"a {layout.width}x{layout.height} {_named(layout)} frame is {layout.frame_bytes} "
                f"bytes; this one has {held.nbytes}, shape {shape}{_hint(held, layout)}"
            )
        return held.address
    pixel = layout.format.bytes_per_pixel
    # (height, width, channels), (height, width) of uint32 pixels or grey, (height, width * bytes).
    if item == 4:
        accepted = [(layout.height, layout.width)]
    else:
        accepted = [(layout.height, layout.width, pixel), (layout.height, layout.width * pixel)]
        if pixel == 1:
            accepted = [(layout.height, layout.width), (layout.height, layout.width, 1)]
    if shape not in accepted:
        raise ValueError(
            f"a {layout.width}x{layout.height} {_named(layout)} frame has the shape {accepted[0]} "
            f"(rows first); this one has {shape}{_hint(held, layout)}"
        )
    if any(stride != size for stride, size in zip(strides[1:], _inner_steps(shape, held.itemsize))):
        raise ValueError(
            f"the pixels of each row must lie side by side, as they do in a C-contiguous array; this "
            f"frame's steps are {strides} bytes (a view such as frame[:, ::2] or frame[..., ::-1]): "
            "numpy.ascontiguousarray makes a contiguous copy, and BGR or BGRA pixels are named "
            "pixel_format='bgr24' or 'bgra'"
        )
    rows = strides[0]
    if rows != layout.row_bytes:
        raise ValueError(_row_refusal(rows, layout))
    if layout.row_bytes > layout.packed_row_bytes:
        _check_rows_in_memory(source, held, layout)
    return held.address


def _inner_steps(shape: Tuple[int, ...], itemsize: int) -> Tuple[int, ...]:
    steps = []
    step = itemsize
    for extent in reversed(shape[1:]):
        steps.append(step)
        step *= extent
    return tuple(reversed(steps))


def _row_refusal(rows: int, layout: Layout) -> str:
    said = (f"the recorder takes rows {layout.row_bytes} bytes apart"
            + (f" (row_bytes={layout.row_bytes})" if layout.row_bytes != layout.packed_row_bytes else ""))
    if rows < 0:
        return (f"this frame's rows run upwards ({rows} bytes apart, a view such as frame[::-1]); {said}: "
                "flip='vertical' records frames whose first row is the bottom one")
    return (f"this frame's rows are {rows} bytes apart (a slice of a wider image?); {said}. A recorder "
            f"made with row_bytes={rows} takes such slices as they are; else numpy.ascontiguousarray "
            "makes a contiguous copy")


def _check_rows_in_memory(source: object, held: HeldBuffer, layout: Layout) -> None:
    """The library reads every row whole, the last one's padding too: that must be memory of the
    image the frame is a view of."""
    end = _image_end(source)
    needed = held.address + layout.row_bytes * layout.height
    if end is None or end < needed:
        raise ValueError(
            f"the library reads {layout.row_bytes} bytes of each row, the last row's too, and this "
            "frame's image ends before that (a slice at the right edge of a wider image, or not a "
            "numpy array); numpy.ascontiguousarray makes a contiguous copy, taken with row_bytes=0"
        )


def _image_end(source: object) -> Optional[int]:
    """One past the last byte of the array that a numpy view is ultimately of; None when the
    frame is no numpy array."""
    try:
        import numpy
    except ImportError:  # pragma: no cover - a strided buffer comes from numpy
        return None
    if not isinstance(source, numpy.ndarray):
        return None
    image = source
    while isinstance(image.base, numpy.ndarray):
        image = image.base
    bounds = getattr(getattr(numpy, "lib", None), "array_utils", None)
    byte_bounds = getattr(bounds, "byte_bounds", None) or numpy.byte_bounds
    return int(byte_bounds(image)[1])


def _named(layout: Layout) -> str:
    return layout.format.name.lower()


def _hint(held: HeldBuffer, layout: Layout) -> str:
    shape = held.shape
    if len(shape) == 3 and shape[:2] == (layout.height, layout.width) and shape[2] != layout.format.bytes_per_pixel:
        return (f" ({shape[2]} bytes a pixel; this recorder's frames are {_named(layout)}, "
                f"{layout.format.bytes_per_pixel} bytes a pixel, fixed at its start)")
    if len(shape) >= 2 and shape[:2] == (layout.width, layout.height) and layout.width != layout.height:
        return " (width and height swapped: the rows come first)"
    return ""
