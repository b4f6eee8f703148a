#!/usr/bin/python3
"""The recorder from Python beside the usual way, in the same run.

The usual way: ``subprocess.Popen`` of an FFmpeg that reads raw RGBA frames from its standard
input, written from the loop with ``proc.stdin.write(frame)`` (the numpy array itself, without
the copy a ``tobytes()`` would make). Tessivo: ``tessivo.Recorder`` with its queue of 8 buffers,
and without a queue. Both FFmpegs get the same encoder settings (the recorder's kind, on the
usual way's own command line) and write MP4 into the same folder (tmpfs where there is one).

Two figures for each size, writer and encoder:
- unpaced: frames a second, from the start of FFmpeg to its exit with the file complete, the
  frames sent as fast as the writer takes them;
- paced: the loop's cost of recording one frame (the write call) with one frame every 1/60 s,
  as a 60 fps simulation renders them: median, p99 and the longest.

Each case runs ``--repeat`` times, all cases shuffled together in each round, and the figure is
the median over the rounds. The output ends with two Markdown tables, the figures and the ratios
of each Tessivo writer to the usual way from the same run.

    recorder_bench.py                   # 720p and 1080p, both encoders: about four minutes
    recorder_bench.py --quick           # one short round of everything: checks it runs
"""

from __future__ import annotations

import argparse
import os
import platform
import random
import statistics
import subprocess
import sys
import tempfile
import time
from dataclasses import dataclass, field
from pathlib import Path
from typing import Callable, Dict, List, Tuple

import numpy as np

import tessivo

SIZES = {"720p": (1280, 720), "1080p": (1920, 1080)}
# The recorder's kinds and the same settings on the usual way's command line.
ENCODERS = {
    "h264": (tessivo.EncoderKind.H264, ["-pix_fmt", "yuv420p", "-vcodec", "libx264"]),
    "h264_lossless": (
        tessivo.EncoderKind.H264_LOSSLESS,
        ["-pix_fmt", "yuv420p", "-vcodec", "libx264", "-preset", "ultrafast", "-crf", "0"],
    ),
}
FPS = 60


def animation(width: int, height: int, count: int) -> List[np.ndarray]:
    """Frames of a moving gradient with a bright disc crossing it, rendered once with numpy."""
    y, x = np.mgrid[0:height, 0:width].astype(np.float32)
    frames = []
    for i in range(count):
        phase = 2 * np.pi * i / count
        frame = np.empty((height, width, 4), np.uint8)
        frame[..., 0] = (127 + 127 * np.sin(x / 97 + phase)).astype(np.uint8)
        frame[..., 1] = (127 + 127 * np.sin(y / 61 - phase)).astype(np.uint8)
        frame[..., 2] = ((x + y + i * 8) % 256).astype(np.uint8)
        frame[..., 3] = 255
        cx, cy = width * (0.2 + 0.6 * i / count), height / 2
        frame[(x - cx) ** 2 + (y - cy) ** 2 < (height / 8) ** 2, :3] = 255
        frames.append(frame)
    return frames


class UsualWay:
    """``subprocess.Popen`` FFmpeg reading RGBA from its standard input."""

    def __init__(self, ffmpeg: str, out: Path, width: int, height: int, encoder: str) -> None:
        command = [ffmpeg, "-y", "-loglevel", "error", "-f", "rawvideo", "-pix_fmt", "rgba",
                   "-s", f"{width}x{height}", "-r", str(FPS), "-i", "-", *ENCODERS[encoder][1], str(out)]
        self.process = subprocess.Popen(command, stdin=subprocess.PIPE)
        self.stdin = self.process.stdin

    def write(self, frame: np.ndarray) -> None:
        self.stdin.write(frame)

    def finish(self) -> None:
        self.stdin.close()
        if self.process.wait() != 0:
            raise RuntimeError(f"FFmpeg exited with {self.process.returncode}")


class TessivoWay:
    def __init__(self, ffmpeg: str, out: Path, width: int, height: int, encoder: str, queue: int) -> None:
        self.recorder = tessivo.Recorder(out, width, height, fps=FPS, encoder=ENCODERS[encoder][0],
                                         queue=queue, ffmpeg=ffmpeg)
        self.write = self.recorder.record_video

    def finish(self) -> None:
        self.recorder.finish(120)
        self.recorder.close()


WRITERS: Dict[str, Callable[..., object]] = {
    "popen_rgba": lambda ffmpeg, out, w, h, enc: UsualWay(ffmpeg, out, w, h, enc),
    "tessivo_q8": lambda ffmpeg, out, w, h, enc: TessivoWay(ffmpeg, out, w, h, enc, 8),
    "tessivo_q0": lambda ffmpeg, out, w, h, enc: TessivoWay(ffmpeg, out, w, h, enc, 0),
}
BASELINE = "popen_rgba"


def unpaced(writer: str, ffmpeg: str, out: Path, frames: List[np.ndarray], count: int, encoder: str) -> float:
    height, width = frames[0].shape[:2]
    start = time.perf_counter()
    way = WRITERS[writer](ffmpeg, out, width, height, encoder)
    write = way.write
    for i in range(count):
        write(frames[i % len(frames)])
    way.finish()
    return count / (time.perf_counter() - start)


def paced(writer: str, ffmpeg: str, out: Path, frames: List[np.ndarray], count: int, encoder: str) -> List[float]:
    height, width = frames[0].shape[:2]
    way = WRITERS[writer](ffmpeg, out, width, height, encoder)
    write = way.write
    costs = []
    period = 1 / FPS
    next_frame = time.perf_counter()
    for i in range(count):
        now = time.perf_counter()
        if now < next_frame:
            time.sleep(next_frame - now)
        begun = time.perf_counter()
        write(frames[i % len(frames)])
        ended = time.perf_counter()
        costs.append(ended - begun)
        next_frame = max(next_frame + period, ended)
    way.finish()
    return costs


def p99(values: List[float]) -> float:
    ordered = sorted(values)
    return ordered[min(len(ordered) - 1, int(0.99 * len(ordered)))]


@dataclass
class Figures:
    fps: List[float] = field(default_factory=list)
    median: List[float] = field(default_factory=list)
    p99: List[float] = field(default_factory=list)
    longest: List[float] = field(default_factory=list)


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--ffmpeg", default=tessivo.find_ffmpeg())
    parser.add_argument("--sizes", default="720p,1080p")
    parser.add_argument("--encoders", default="h264,h264_lossless")
    parser.add_argument("--writers", default=",".join(WRITERS))
    parser.add_argument("--frames", type=int, default=300, help="frames of each unpaced recording")
    parser.add_argument("--paced-frames", type=int, default=360, help="frames of each paced recording")
    parser.add_argument("--repeat", type=int, default=3, help="rounds of every case")
    parser.add_argument("--quick", action="store_true", help="one short round: checks that everything runs")
    arguments = parser.parse_args()
    if arguments.quick:
        arguments.frames, arguments.paced_frames, arguments.repeat = 20, 20, 1
    if not arguments.ffmpeg:
        raise SystemExit("no FFmpeg: pass --ffmpeg")
    sizes = arguments.sizes.split(",")
    encoders = arguments.encoders.split(",")
    writers = arguments.writers.split(",")
    folder = Path("/dev/shm") if Path("/dev/shm").is_dir() else Path(tempfile.gettempdir())

    print(f"# Python {platform.python_version()}, numpy {np.__version__}, tessivo {tessivo.__version__} "
          f"({tessivo.library_path()}), {os.cpu_count()} CPUs, FFmpeg {arguments.ffmpeg}")
    print(f"# {arguments.frames} frames unpaced, {arguments.paced_frames} paced at {FPS} fps, "
          f"{arguments.repeat} rounds, output in {folder}")
    animations = {size: animation(*SIZES[size], 30) for size in sizes}
    figures: Dict[Tuple[str, str, str], Figures] = {}
    cases = [(s, e, w, kind) for s in sizes for e in encoders for w in writers for kind in ("unpaced", "paced")]
    with tempfile.TemporaryDirectory(prefix="tessivo-bench-", dir=folder) as temporary:
        out = Path(temporary) / "bench.mp4"
        for round_number in range(arguments.repeat):
            random.Random(round_number).shuffle(cases)
            for size, encoder, writer, kind in cases:
                entry = figures.setdefault((size, encoder, writer), Figures())
                frames = animations[size]
                if kind == "unpaced":
                    entry.fps.append(unpaced(writer, arguments.ffmpeg, out, frames, arguments.frames, encoder))
                    shown = f"{entry.fps[-1]:.1f} fps"
                else:
                    costs = paced(writer, arguments.ffmpeg, out, frames, arguments.paced_frames, encoder)
                    entry.median.append(statistics.median(costs))
                    entry.p99.append(p99(costs))
                    entry.longest.append(max(costs))
                    shown = f"p99 {entry.p99[-1] * 1e3:.2f} ms"
                print(f"round {round_number + 1}: {size} {encoder} {writer} {kind}: {shown}", file=sys.stderr)

    med = statistics.median
    print("\n| size | encoder | writer | unpaced fps | paced median | paced p99 | paced longest |")
    print("|---|---|---|---|---|---|---|")
    for (size, encoder, writer), entry in sorted(figures.items()):
        print(f"| {size} | {encoder} | `{writer}` | {med(entry.fps):.1f} | {med(entry.median) * 1e3:.2f} ms | "
              f"{med(entry.p99) * 1e3:.2f} ms | {med(entry.longest) * 1e3:.1f} ms |")
    print("\n| size | encoder | writer | fps / usual way (goal: 2 or more) | p99 / usual way (goal: 0.25 or less) |")
    print("|---|---|---|---|---|")
    for (size, encoder, writer), entry in sorted(figures.items()):
        base = figures.get((size, encoder, BASELINE))
        if writer == BASELINE or base is None:
            continue
        print(f"| {size} | {encoder} | `{writer}` | {med(entry.fps) / med(base.fps):.2f} | "
              f"{med(entry.p99) / med(base.p99):.3f} |")


if __name__ == "__main__":
    main()
