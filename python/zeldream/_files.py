"""HDF5 sample files: load() reads one as a SampleResult; Run.sample(file=...) writes and resumes
them (through the C++ library, when the package is built with HDF5).

File layout (written by libzeldream_hdf5, format 2): /samples (C, N, d) and /log_density (C, N)
float64, of which the first T rows are committed; root attributes num_chains, num_dimensions,
value_form, sampling_mode, settings, num_burn_in, num_uniform_sources, library_version,
format_version, checksum_block_rows (B), parameter_names, seed, lower_bounds and upper_bounds (the
last four when given). /checkpoint/records (2, 8) uint64 holds two commit records (sequence, T,
burn-in done, slot, move-state length, slot CRC, CRC of the last incomplete block of rows, CRC of
the first seven words); the newest whose checks hold counts. /checkpoint/row_checksums (uint32)
has the CRC-32 of each full block of B rows (each row's samples bytes, then its log_density
bytes). Each slot holds chain_state, chain_values, uniform_states and move_state, and, when the run
has Gaussian corrections, correction_states (G, 2) with correction_crc. /log_density holds
natural logarithms whatever the value form. Files of format 1 have no
checksums; T is /checkpoint/commit[1] there.
"""

import struct
import zlib

import numpy as np

from . import _core

# The commit record's fields: sequence, committed transitions, burn-in done, slot, state length.
_COMMIT_TRANSITIONS, _COMMIT_BURN_IN = 1, 2
_LEGACY_FORMAT, _FORMAT_VERSION = 1, 2
_HEAP_SCAN_BYTES = 1 << 20

HAS_HDF5 = bool(_core.has_hdf5)


def _text(value):
    if isinstance(value, bytes):
        return value.decode()
    if isinstance(value, np.ndarray):
        return _text(value.reshape(-1)[0]) if value.size == 1 else [_text(v) for v in value.reshape(-1)]
    return str(value)


def _read_native(path, damaged="raise"):
    return _core.read_sample_file(str(path), damaged)


def _check_legacy_heaps(path):
    """Format 1 keeps its strings in HDF5's global heap, which no checksum covers and whose
    damaged forms crash HDF5's reader: every heap collection near the start must account for its
    bytes exactly (best effort, as the C++ reader does)."""
    with open(path, "rb") as f:
        data = f.read(_HEAP_SCAN_BYTES)
        f.seek(0, 2)
        length = f.tell()
    at = data.find(b"GCOL\x01\x00\x00\x00")
    while at >= 0 and at + 16 <= len(data):
        size = struct.unpack_from("<Q", data, at + 8)[0]
        if size < 16 or size > length - at or size > len(data) - at:
            raise RuntimeError(f"ERROR: sample file '{path}': corrupted: a string heap does not fit the file")
        end, obj, closed = at + size, at + 16, False
        while obj + 16 <= end:
            index, = struct.unpack_from("<H", data, obj)
            obj_size, = struct.unpack_from("<Q", data, obj + 8)
            if index == 0:
                if obj_size != end - obj:
                    raise RuntimeError(f"ERROR: sample file '{path}': corrupted: a string heap's free space is wrong")
                closed = True
                break
            padded = (obj_size + 7) // 8 * 8
            if obj_size > end - obj or padded > end - obj - 16:
                raise RuntimeError(f"ERROR: sample file '{path}': corrupted: a string in the heap is longer than "
                                   "the heap")
            obj += 16 + padded
        if not closed and obj != end:
            raise RuntimeError(f"ERROR: sample file '{path}': corrupted: a string heap's objects do not add up")
        at = data.find(b"GCOL\x01\x00\x00\x00", at + 1)


def _crc(*arrays, crc=0):
    for a in arrays:
        crc = zlib.crc32(np.ascontiguousarray(a).view(np.uint8).reshape(-1), crc)
    return crc


def _record_ok(words):
    # Words 5 and 6 are CRC-32s: a record holding more in them is not one the writer made.
    return (int(words[7]) == zlib.crc32(np.asarray(words[:7], dtype="<u8").tobytes())
            and int(words[5]) <= 0xFFFFFFFF and int(words[6]) <= 0xFFFFFFFF)


def _pick_checkpoint(f, path, attrs, damaged):
    """The newest commit record whose CRC holds, as the C++ reader takes it; its slot must pass
    its CRC too (damaged="nan" reads the rows all the same)."""
    records = np.asarray(f["checkpoint/records"][()], dtype=np.uint64)
    capacity = f["samples"].shape[0]

    def usable(row):
        words = records[row]
        sequence, rows, burn_in, slot, moves = (int(v) for v in words[:5])
        if not (_record_ok(words) and sequence % 2 == row and slot <= 1 and rows <= capacity
                and burn_in <= int(attrs["num_burn_in"]) and (rows == 0 or burn_in == int(attrs["num_burn_in"]))):
            return False
        return rows == 0 if sequence == 0 else moves <= f[f"checkpoint/slot{slot}/move_state"].shape[0]

    for row in sorted(range(2), key=lambda r: -int(records[r][0])):
        words = records[row]
        sequence, rows, burn_in, slot, moves = (int(v) for v in words[:5])
        if not usable(row):
            continue
        if not usable(1 - row) and records[1 - row].any():
            # The other record is damaged or was cut by a kill while being written; the copy in
            # /checkpoint/commit, written after it, still names this one only after a cut.
            if int(f["checkpoint/commit"][0]) != sequence:
                raise RuntimeError(f"ERROR: sample file '{path}': corrupted: a commit record fails its checksum")
        if sequence > 0:
            group = f[f"checkpoint/slot{slot}"]
            state = [np.asarray(group["chain_state"][()], dtype="<f8"),
                     np.asarray(group["chain_values"][()], dtype="<f8"),
                     np.asarray(group["uniform_states"][()], dtype="<u8"),
                     np.asarray(group["move_state"][:moves], dtype="<f8")]
            intact = _crc(*state) == int(words[5])
            if intact and "correction_states" in group:
                # The Gaussian corrections' pending draws carry a CRC of their own, chained to
                # the slot's.
                pending = np.asarray(group["correction_states"][()], dtype="<f8")
                chained = _crc(pending, crc=zlib.crc32(struct.pack("<I", int(words[5]))))
                intact = chained == int(group["correction_crc"][0])
            if not intact and damaged == "raise":
                raise RuntimeError(f"ERROR: sample file '{path}': corrupted: the last checkpoint fails its checksum")
        return words
    raise RuntimeError(f"ERROR: sample file '{path}': corrupted: the commit records fail their checksums")


def _verify_rows(samples, log_density, block, checksums, tail_crc):
    """(first, end) of the blocks of rows whose CRC-32 fails."""
    damaged = []
    rows = samples.shape[0]
    for first in range(0, rows, block):
        end = min(rows, first + block)
        # Each row's samples bytes, then its log density bytes.
        rows_bytes = np.concatenate([np.ascontiguousarray(samples[first:end], dtype="<f8").reshape(end - first, -1),
                                     np.ascontiguousarray(log_density[first:end], dtype="<f8")], axis=1)
        crc = zlib.crc32(rows_bytes.tobytes())
        want = int(checksums[first // block]) if end - first == block else tail_crc
        if crc != want:
            if damaged and damaged[-1][1] == first:
                damaged[-1] = (damaged[-1][0], end)
            else:
                damaged.append((first, end))
    return damaged


def _ranges(ranges):
    return ", ".join(f"{a}" if b == a + 1 else f"{a}-{b - 1}" for a, b in ranges) or "none"


def _read_h5py(path, damaged="raise"):
    """The committed content of a sample file through h5py, as _core.read_sample_file returns it."""
    try:
        return _read_h5py_checked(path, damaged)
    except (OSError, KeyError, ValueError, TypeError, IndexError, RuntimeError, struct.error) as error:
        if isinstance(error, (ValueError, RuntimeError)) and str(error).startswith("ERROR:"):
            raise
        # h5py's own errors for a damaged structure (a bad metadata checksum is a RuntimeError).
        raise RuntimeError(f"ERROR: sample file '{path}': cannot read it (damaged): {error}") from None


def _read_h5py_checked(path, damaged):
    try:
        import h5py
    except ImportError:
        raise RuntimeError("ERROR: zeldream.load needs h5py (Debian: python3-h5py) when zeldream is built "
                           "without HDF5") from None
    if damaged not in ("raise", "nan"):
        raise ValueError(f"ERROR: damaged must be 'raise' or 'nan', got {damaged!r}")
    try:
        f = h5py.File(str(path), "r")
    except OSError:
        # A file of format 1 whose writer was killed: its single-writer mode's mark stays.
        try:
            f = h5py.File(str(path), "r", swmr=True)
        except OSError as error:
            raise RuntimeError(f"ERROR: cannot open '{path}' as an HDF5 file: {error}") from None
    with f:
        attrs = f.attrs
        version = int(attrs.get("format_version", -1))
        if version not in (_LEGACY_FORMAT, _FORMAT_VERSION) or "checkpoint/commit" not in f:
            raise RuntimeError(f"ERROR: '{path}' is not a zeldream sample file of format {_LEGACY_FORMAT} or "
                               f"{_FORMAT_VERSION}")
        if version == _LEGACY_FORMAT:
            _check_legacy_heaps(path)
            commit = f["checkpoint/commit"][()]
        else:
            commit = _pick_checkpoint(f, path, attrs, damaged)
        rows = int(commit[_COMMIT_TRANSITIONS])
        samples = np.array(f["samples"][:rows], dtype=np.float64)
        log_density = np.array(f["log_density"][:rows], dtype=np.float64)
        bad = []
        if version == _FORMAT_VERSION:
            block = int(attrs["checksum_block_rows"])
            checksums = np.asarray(f["checkpoint/row_checksums"][:rows // block], dtype=np.uint32)
            bad = _verify_rows(samples, log_density, block, checksums, int(commit[6]))
            if bad and damaged == "raise":
                intact, at = [], 0
                for a, b in bad:
                    if a > at:
                        intact.append((at, a))
                    at = b
                if at < rows:
                    intact.append((at, rows))
                raise RuntimeError(f"ERROR: sample file '{path}': corrupted: rows {_ranges(bad)} of {rows} fail "
                                   f"their checksum; intact rows: {_ranges(intact)}")
            for a, b in bad:
                samples[a:b] = np.nan
                log_density[a:b] = np.nan
        names = attrs.get("parameter_names")
        bounds = [np.array(attrs[k], dtype=np.float64) if k in attrs else None
                  for k in ("lower_bounds", "upper_bounds")]
        return {
            "samples": samples,
            "log_density": log_density,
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
            "format_version": version,
            "verified": version == _FORMAT_VERSION,
            "damaged_rows": bad,
            "seed": int(attrs["seed"]) if "seed" in attrs else None,
            "lower_bounds": bounds[0],
            "upper_bounds": bounds[1],
        }


def acceptance_from_draws(samples):
    """Per chain, the fraction of consecutive draws that differ: the acceptance rate of the
    transitions after the first (a rejected proposal repeats the position; an accepted one
    lands on the same point with probability 0). NaN with fewer than two draws."""
    if samples.shape[0] < 2:
        return np.full(samples.shape[1], np.nan)
    moved = np.any(samples[1:] != samples[:-1], axis=2)
    return moved.mean(axis=0)


def load(path, damaged="raise"):
    """The committed draws of an HDF5 sample file (written by sample(..., file=path) or by a C++
    CheckpointedRun, also one whose writer was killed) as a SampleResult, every checksum
    verified. Committed rows that fail their checksum raise RuntimeError naming the damaged and
    the intact rows (damaged="raise"), or come back as NaN (damaged="nan"); either way
    result.damaged_rows lists them as (first, end) pairs. The file keeps no acceptance counts:
    acceptance is acceptance_from_draws(samples); seed is the file's (None when it has none),
    thin 1."""
    return result_of(_read_native(path, damaged) if HAS_HDF5 else _read_h5py(path, damaged))


def result_of(contents):
    """A SampleResult of a sample file's contents as _core.read_sample_file returns them (with
    "moved", the per-chain counts of acceptance_from_draws, when the writer counted them)."""
    from ._sampling import SampleResult

    d = contents["num_dimensions"]
    names = contents["parameter_names"] or [f"x{j}" for j in range(d)]
    samples = contents["samples"]
    if "moved" in contents and samples.shape[0] >= 2:
        acceptance = np.asarray(contents["moved"], dtype=np.float64) / (samples.shape[0] - 1)
    else:
        acceptance = acceptance_from_draws(samples)
    result = SampleResult(samples, contents["log_density"], acceptance, names,
                          contents["sampling_mode"], contents["settings"], contents["seed"],
                          contents["num_burn_in"], 1)
    result.damaged_rows = [tuple(r) for r in contents["damaged_rows"]]
    return result
