"""Builds the zeldream extension (the pybind11 bindings with the C++ library compiled in) for pip.

The metadata lives in pyproject.toml. pybind11's headers come from the system (Debian:
pybind11-dev) or from an installed pybind11 Python package.
"""

import glob
import os
import re
import shlex
import subprocess
from concurrent.futures import ThreadPoolExecutor

from setuptools import Extension, setup
from setuptools.command.build_ext import build_ext

ROOT = os.path.dirname(os.path.abspath(__file__))
# Each compiler job takes a few hundred MB; more than this many only crowds a shared machine.
MAX_PARALLEL_JOBS = 6


def hdf5_flags():
    """pkg-config's compile and link flags of the HDF5 C library (Debian: libhdf5-dev), or None:
    with them the package also reads and writes sample files (zeldream.load, sample(file=...))."""
    try:
        output = subprocess.run(["pkg-config", "--cflags", "--libs", "hdf5"], capture_output=True, text=True,
                                check=True).stdout
    except (OSError, subprocess.CalledProcessError):
        return None
    return shlex.split(output)


def project_version():
    """The one version of the project: project(... VERSION x.y.z) in CMakeLists.txt."""
    with open(os.path.join(ROOT, "CMakeLists.txt"), encoding="utf-8") as cmake:
        match = re.search(r"project\(ZelDREAM\s+VERSION\s+(\d+)\.(\d+)\.(\d+)", cmake.read())
    if match is None:
        raise RuntimeError("ERROR: setup.py: no project version in CMakeLists.txt")
    return match.groups()


VERSION = project_version()
HDF5_FLAGS = hdf5_flags()
DREAM_DIRS = ("dream",) + tuple("dream/" + d for d in ("moves", "parallel", "likelihoods", "diagnostics", "evidence"))
SOURCE_DIRS = ("python/src",) + DREAM_DIRS + ("sparsegrid",) + (("hdf5",) if HDF5_FLAGS is not None else ())


def sources():
    # setuptools wants paths relative to this file.
    found = []
    for directory in SOURCE_DIRS:
        found += sorted(os.path.relpath(p, ROOT) for p in glob.glob(os.path.join(ROOT, directory, "*.cpp")))
    return found


def include_dirs():
    dirs = [os.path.join(ROOT, d) for d in SOURCE_DIRS]
    dirs += [flag[2:] for flag in HDF5_FLAGS or () if flag.startswith("-I")]
    try:
        import pybind11

        dirs.append(pybind11.get_include())
    except ImportError:
        pass  # the system's headers (/usr/include/pybind11)
    return dirs


class ParallelBuildExt(build_ext):
    """Compiles the sources of the one extension side by side (setuptools alone parallelises
    across extensions only)."""

    def build_extension(self, ext):
        compile_serially = self.compiler.compile
        jobs = min(MAX_PARALLEL_JOBS, os.cpu_count() or 1)

        def compile_in_parallel(sources, *args, **kwargs):
            with ThreadPoolExecutor(jobs) as pool:
                objects = pool.map(lambda source: compile_serially([source], *args, **kwargs), sources)
            return [obj for batch in objects for obj in batch]

        self.compiler.compile = compile_in_parallel
        try:
            super().build_extension(ext)
        finally:
            self.compiler.compile = compile_serially


extension = Extension(
    "zeldream._core",
    sources=sources(),
    include_dirs=include_dirs(),
    language="c++",
    # Samples reproduce bit for bit only without FMA contraction; hidden visibility as pybind11 wants.
    extra_compile_args=["-std=c++17", "-ffp-contract=off", "-fvisibility=hidden"],
    define_macros=[("ZELDREAM_VERSION_MAJOR", VERSION[0]), ("ZELDREAM_VERSION_MINOR", VERSION[1]),
                   ("ZELDREAM_VERSION", '"%s"' % ".".join(VERSION))]
    + ([("ZELDREAM_PYTHON_HDF5", "1")] if HDF5_FLAGS is not None else []),
    library_dirs=[flag[2:] for flag in HDF5_FLAGS or () if flag.startswith("-L")],
    # zlib computes the sample files' CRC-32s (HDF5 needs it too: libhdf5-dev brings zlib1g-dev).
    libraries=[flag[2:] for flag in HDF5_FLAGS or () if flag.startswith("-l")] + (["z"] if HDF5_FLAGS else []),
)

setup(
    version=".".join(VERSION),
    packages=["zeldream"],
    package_dir={"": "python"},
    ext_modules=[extension],
    cmdclass={"build_ext": ParallelBuildExt},
)
