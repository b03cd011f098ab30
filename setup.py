"""Builds the zeldream extension (the pybind11 bindings with the C++ library compiled in) for pip.

The metadata lives in pyproject.toml. pybind11's headers come from the system (Debian:
pybind11-dev) or from an installed pybind11 Python package.
"""

import glob
import os
from concurrent.futures import ThreadPoolExecutor

from setuptools import Extension, setup
from setuptools.command.build_ext import build_ext

ROOT = os.path.dirname(os.path.abspath(__file__))
# Each compiler job takes a few hundred MB; more than this many only crowds a shared machine.
MAX_PARALLEL_JOBS = 6


SOURCE_DIRS = ("python/src", "dream", "sparsegrid")


def sources():
    # setuptools wants paths relative to this file.
    found = []
    for directory in SOURCE_DIRS:
        found += sorted(os.path.relpath(p, ROOT) for p in glob.glob(os.path.join(ROOT, directory, "*.cpp")))
    return found


def include_dirs():
    dirs = [os.path.join(ROOT, d) for d in SOURCE_DIRS]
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
)

setup(
    packages=["zeldream"],
    package_dir={"": "python"},
    ext_modules=[extension],
    cmdclass={"build_ext": ParallelBuildExt},
)
