"""HDF5 sample files: load() reads one as a SampleResult; Run.sample(file=...) writes and resumes
them (through the C++ library, when the package is built with HDF5).

File layout (written by libzeldream_hdf5): /samples (T', N, d) and /log_density (T', N) float64,
of which the first T rows are committed, T = /checkpoint/commit[1]; root attributes num_chains,
num_dimensions, value_form, sampling_mode, settings, num_burn_in, library_version, format_version
and parameter_names (when given). /log_density holds natural logarithms whatever the value form.
"""

import numpy as np

from . import _core

# The commit record's fields: sequence, committed transitions, burn-in done, slot, state length.
_COMMIT_TRANSITIONS, _COMMIT_BURN_IN = 1, 2
_FORMAT_VERSION = 1

HAS_HDF5 = bool(_core.has_hdf5)


def _text(value):
    if isinstance(value, bytes):
        return value.decode()
    if isinstance(value, np.ndarray):
        return _text(value.reshape(-1)[0]) if value.size == 1 else [_text(v) for v in value.reshape(-1)]
    return str(value)


def _read_native(path):
    return _core.read_sample_file(str(path))


def _read_h5py(path):
    """The committed content of a sample file through h5py, as _core.read_sample_file returns it."""
    try:
        import h5py
    except ImportError:
        raise RuntimeError("ERROR: zeldream.load needs h5py (Debian: python3-h5py) when zeldream is built "
                           "without HDF5") from None
    # The single-writer/multi-reader read mode also opens a file whose writer was killed.
    try:
        f = h5py.File(str(path), "r", swmr=True)
    except OSError as error:
        raise RuntimeError(f"ERROR: cannot open '{path}' as an HDF5 file: {error}") from None
    with f:
        attrs = f.attrs
        if int(attrs.get("format_version", -1)) != _FORMAT_VERSION or "checkpoint/commit" not in f:
            raise RuntimeError(f"ERROR: '{path}' is not a zeldream sample file of format {_FORMAT_VERSION}")
        commit = f["checkpoint/commit"][()]
        rows = int(commit[_COMMIT_TRANSITIONS])
        names = attrs.get("parameter_names")
        return {
            "samples": np.array(f["samples"][:rows], dtype=np.float64),
            "log_density": np.array(f["log_density"][:rows], dtype=np.float64),
            "num_chains": int(attrs["num_chains"]),
            "num_dimensions": int(attrs["num_dimensions"]),
            "log_form": _text(attrs["value_form"]) == "log",
            "num_burn_in": int(attrs["num_burn_in"]),
            "sampling_mode": _text(attrs["sampling_mode"]),
            "settings": _text(attrs["settings"]),
            "parameter_names": [] if names is None else list(np.atleast_1d(_text(names))),
            "library_version": _text(attrs["library_version"]),
            "transitions": rows,
            "burn_in_done": int(commit[_COMMIT_BURN_IN]),
        }


def acceptance_from_draws(samples):
    """Per chain, the fraction of consecutive draws that differ: the acceptance rate of the
    transitions after the first (a rejected proposal repeats the position; an accepted one
    lands on the same point with probability 0). NaN with fewer than two draws."""
    if samples.shape[0] < 2:
        return np.full(samples.shape[1], np.nan)
    moved = np.any(samples[1:] != samples[:-1], axis=2)
    return moved.mean(axis=0)


def load(path):
    """The committed draws of an HDF5 sample file (written by sample(..., file=path) or by a C++
    CheckpointedRun, also one whose writer was killed) as a SampleResult. The file keeps no
    acceptance counts: acceptance is acceptance_from_draws(samples); seed is None, thin 1."""
    from ._sampling import SampleResult

    contents = _read_native(path) if HAS_HDF5 else _read_h5py(path)
    d = contents["num_dimensions"]
    names = contents["parameter_names"] or [f"x{j}" for j in range(d)]
    samples = contents["samples"]
    return SampleResult(samples, contents["log_density"], acceptance_from_draws(samples), names,
                        contents["sampling_mode"], contents["settings"], None, contents["num_burn_in"], 1)
