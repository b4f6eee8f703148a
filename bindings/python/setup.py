"""The platform tag of a wheel that carries the Tessivo library.

A source tree without the library builds a pure wheel (py3-none-any), which loads the library
named by TESSIVO_LIBRARY or the system's. tools/build_wheel.py puts the library into tessivo/ of
a copy of this tree and names the wheel's platform in TESSIVO_WHEEL_PLATFORM; such a wheel is
not pure, and is tagged for that platform alone.
"""

import os
from pathlib import Path

from setuptools import Distribution, setup
from wheel.bdist_wheel import bdist_wheel

LIBRARY_FILES = ("libtessivo.so.0", "Tessivo.dll")
PLATFORM = os.environ.get("TESSIVO_WHEEL_PLATFORM", "")
HERE = Path(__file__).resolve().parent
BUNDLED = [name for name in LIBRARY_FILES if (HERE / "tessivo" / name).is_file()]

if BUNDLED and not PLATFORM:
    raise SystemExit(f"tessivo/{BUNDLED[0]} is in the tree: name its platform in TESSIVO_WHEEL_PLATFORM")
if PLATFORM and not BUNDLED:
    raise SystemExit(f"TESSIVO_WHEEL_PLATFORM={PLATFORM}, but tessivo/ holds no library")


class LibraryDistribution(Distribution):
    """With the library inside, the package belongs with the platform's modules."""

    def has_ext_modules(self):
        return bool(PLATFORM)


class PlatformWheel(bdist_wheel):

    def get_tag(self):
        if PLATFORM:
            # ctypes only: any Python 3 with any ABI on the library's platform.
            return "py3", "none", PLATFORM
        return super().get_tag()


setup(distclass=LibraryDistribution, cmdclass={"bdist_wheel": PlatformWheel})
