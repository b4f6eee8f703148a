#!/usr/bin/python3
"""Records an animation rendered with numpy, with a tone, at 60 fps into an MP4.

    python3 animation.py                       # 5 s of 1280x720 into animation.mp4
    python3 animation.py out.mp4 --seconds 10 --size 1920x1080

Every frame is rendered into the same numpy array and handed to the recorder, which converts it
into one of its own buffers and returns, so the loop renders the next frame while FFmpeg encodes.
The sound is written after each frame: 1/60 s of a 440 Hz tone that beeps once a second, at the
frame's own time, so picture and sound stay in step whatever the loop's speed.
"""

from __future__ import annotations

import argparse
import time

import numpy as np

import tessivo

FPS = 60
RATE = 48000


class Scene:
    """A plasma of moving sine waves with a white disc orbiting the middle."""

    def __init__(self, width: int, height: int) -> None:
        y, x = np.mgrid[0:height, 0:width].astype(np.float32)
        self.x, self.y = x / width, y / height
        self.frame = np.empty((height, width, 4), np.uint8)
        self.frame[..., 3] = 255

    def render(self, t: float) -> np.ndarray:
        x, y = self.x, self.y
        wave = np.sin(10 * x + 2 * t) + np.sin(7 * y - 3 * t) + np.sin(9 * (x + y) + t)
        self.frame[..., 0] = 127 + 40 * wave
        self.frame[..., 1] = 127 + 40 * np.sin(wave + t)
        self.frame[..., 2] = 190 - 20 * wave
        cx, cy = 0.5 + 0.3 * np.cos(t), 0.5 + 0.3 * np.sin(t)
        self.frame[(x - cx) ** 2 + ((y - cy) * 0.5625) ** 2 < 0.002, :3] = 255
        return self.frame


def tone(first_sample: int, count: int) -> np.ndarray:
    """count stereo sample frames of the tone from first_sample on: a beep in each second's first tenth."""
    n = first_sample + np.arange(count)
    beeping = (n % RATE) < RATE // 10
    mono = np.where(beeping, 0.5, 0.1) * np.sin(2 * np.pi * 440 * n / RATE)
    return np.stack([mono, mono], axis=1).astype(np.float32)


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("output", nargs="?", default="animation.mp4")
    parser.add_argument("--seconds", type=float, default=5)
    parser.add_argument("--size", default="1280x720", help="WIDTHxHEIGHT, even numbers")
    parser.add_argument("--ffmpeg", help="the FFmpeg program (default: found by tessivo.find_ffmpeg)")
    arguments = parser.parse_args()
    width, height = (int(side) for side in arguments.size.lower().split("x"))

    scene = Scene(width, height)
    frames = int(arguments.seconds * FPS)
    samples_per_frame = RATE // FPS
    started = time.perf_counter()
    with tessivo.Recorder(arguments.output, width, height, fps=FPS, audio_rate=RATE, channels=2,
                          ffmpeg=arguments.ffmpeg) as recorder:
        for i in range(frames):
            time_us = i * 1_000_000 // FPS
            recorder.record_video(scene.render(i / FPS), time_us)
            recorder.record_audio(tone(i * samples_per_frame, samples_per_frame), time_us)
    took = time.perf_counter() - started

    stats = recorder.stats
    print(f"{arguments.output}: {frames} frames of {width}x{height} and {frames / FPS:.2f} s of sound "
          f"in {took:.2f} s ({frames / took:.0f} frames a second, rendering included)")
    print(f"the loop waited {stats.blocked_seconds:.3f} s for the recorder; at most "
          f"{stats.max_queued_frames} frames were queued; FFmpeg encoded {stats.encoded_frames}")


if __name__ == "__main__":
    main()
