"""HDF5 sample files: sample(file=...) writes and resumes them, zeldream.load reads them."""

import numpy as np
import pytest

import zeldream
from conftest import standard_gaussian
from zeldream import _files

needs_hdf5 = pytest.mark.skipif(not zeldream.HAS_HDF5, reason="zeldream built without HDF5")
BOX = ([-5.0] * 3, [5.0] * 3)
SETUP = dict(chains=6, seed=3, names=["a", "b", "c"], progress=False, method="adaptive")


class Crash(Exception):
    pass


def crashing_after(calls):
    count = {"n": 0}

    def log_density(x):
        count["n"] += 1
        if count["n"] > calls:
            raise Crash()
        return standard_gaussian(x)

    return log_density


@needs_hdf5
def test_a_file_run_draws_as_one_in_memory_and_loads_back(tmp_path):
    path = tmp_path / "run.h5"
    reports = []
    setup = dict(SETUP, progress=lambda *a: reports.append(a))
    result = zeldream.sample(standard_gaussian, *BOX, draws=250, burn_in=30, file=path, **setup)
    memory = zeldream.sample(standard_gaussian, *BOX, draws=250, burn_in=30, **SETUP)
    np.testing.assert_array_equal(result.samples, memory.samples)
    np.testing.assert_array_equal(result.log_density, memory.log_density)
    assert (result.names, result.method, result.burn_in, result.seed) == (["a", "b", "c"], "adaptive", 30, 3)
    assert result.settings == memory.settings
    # The file keeps no acceptance counts: the fraction of moves after the first transition.
    moved = np.any(memory.samples[1:] != memory.samples[:-1], axis=2).mean(axis=0)
    np.testing.assert_array_equal(result.acceptance, moved)
    assert np.all(np.abs(result.acceptance - memory.acceptance) <= 1.0 / 250)
    done = [r[0] for r in reports]
    assert done == sorted(done) and done[-1] == 280 and all(r[1] == 280 for r in reports)

    loaded = zeldream.load(path)
    np.testing.assert_array_equal(loaded.samples, result.samples)
    np.testing.assert_array_equal(loaded.log_density, result.log_density)
    np.testing.assert_array_equal(loaded.acceptance, result.acceptance)
    assert loaded.seed == 3 and loaded.names == result.names and loaded.damaged_rows == []


@needs_hdf5
@pytest.mark.parametrize("corrections", ["auto", 0.01])  # 0.01: Gaussian, a draw pending at times
def test_an_interrupted_file_run_resumes_bit_for_bit(tmp_path, corrections):
    path = tmp_path / "run.h5"
    SETUP = dict(globals()["SETUP"], corrections=corrections)
    whole = zeldream.sample(standard_gaussian, *BOX, draws=350, burn_in=30, **SETUP)
    # One call for the starting values, 30 burn-in transitions, then the crash in the third
    # checkpoint interval of the collection: the file holds two intervals.
    with pytest.raises(Crash):
        zeldream.sample(crashing_after(1 + 30 + 250), *BOX, draws=350, burn_in=30, file=path, **SETUP)
    cut = zeldream.load(path)
    np.testing.assert_array_equal(cut.samples, whole.samples[:200])

    resumed = zeldream.sample(standard_gaussian, *BOX, draws=350, burn_in=30, file=path, **SETUP)
    np.testing.assert_array_equal(resumed.samples, whole.samples)
    np.testing.assert_array_equal(resumed.log_density, whole.log_density)
    # What an uninterrupted file run returns (its draws as collected) is what the resumed one reads.
    fresh = zeldream.sample(standard_gaussian, *BOX, draws=350, burn_in=30, file=tmp_path / "fresh.h5", **SETUP)
    for name in ("samples", "log_density", "acceptance"):
        np.testing.assert_array_equal(getattr(fresh, name), getattr(resumed, name))
    # A longer request extends the finished file as one longer run would have drawn.
    longer = zeldream.sample(standard_gaussian, *BOX, draws=420, burn_in=30, file=path, **SETUP)
    np.testing.assert_array_equal(longer.samples,
                                  zeldream.sample(standard_gaussian, *BOX, draws=420, burn_in=30, **SETUP).samples)

    with pytest.raises(ValueError, match=r"^ERROR: CheckpointedRun::run\(\): cannot resume"):
        zeldream.sample(standard_gaussian, *BOX, draws=350, burn_in=30, file=path, **dict(SETUP, chains=7))
    with pytest.raises(ValueError, match="^ERROR:"):
        zeldream.sample(standard_gaussian, *BOX, draws=350, thin=2, file=path, **SETUP)


@needs_hdf5
def test_h5py_reads_what_the_library_reads(tmp_path, monkeypatch):
    pytest.importorskip("h5py")
    path = tmp_path / "run.h5"
    # Gaussian corrections: the slots hold their pending draws, with a CRC of their own.
    zeldream.sample(standard_gaussian, *BOX, draws=120, burn_in=10, file=path, corrections=0.01, **SETUP)
    native, read = _files._read_native(path), _files._read_h5py(path)
    assert native.keys() == read.keys()
    for key, value in native.items():
        if isinstance(value, np.ndarray):
            np.testing.assert_array_equal(read[key], value)
        else:
            assert read[key] == value, key
    monkeypatch.setattr(_files, "HAS_HDF5", False)
    np.testing.assert_array_equal(zeldream.load(path).samples, native["samples"])
    with pytest.raises(RuntimeError, match=r"^ERROR: sample\(file=...\) needs zeldream built with HDF5"):
        zeldream.sample(standard_gaussian, *BOX, draws=10, file=tmp_path / "other.h5", **SETUP)


@pytest.mark.parametrize("native", [True, False])
def test_a_file_that_is_not_a_sample_file_is_refused(tmp_path, monkeypatch, native):
    if native and not zeldream.HAS_HDF5:
        pytest.skip("zeldream built without HDF5")
    if not native:
        h5py = pytest.importorskip("h5py")
        with h5py.File(tmp_path / "other.h5", "w") as f:
            f["samples"] = np.zeros((2, 3, 1))
    monkeypatch.setattr(_files, "HAS_HDF5", native)
    (tmp_path / "garbage.h5").write_bytes(b"no HDF5 here")
    for name in ["garbage.h5", "missing.h5"] + ([] if native else ["other.h5"]):
        with pytest.raises(RuntimeError, match="^ERROR:"):
            zeldream.load(tmp_path / name)


@needs_hdf5
def test_a_callback_of_a_file_run_may_read_files(tmp_path):
    first = tmp_path / "first.h5"
    zeldream.sample(standard_gaussian, *BOX, draws=20, burn_in=0, file=first, **SETUP)
    seen = []

    def log_density(x):
        if not seen:
            seen.append(zeldream.load(first).num_draws)
        return standard_gaussian(x)

    zeldream.sample(log_density, *BOX, draws=20, burn_in=0, file=tmp_path / "second.h5", **SETUP)
    assert seen == [20]


@needs_hdf5
def test_file_runs_from_several_threads_take_turns(tmp_path):
    import threading

    results, errors = {}, []

    def work(k):
        try:
            results[k] = zeldream.sample(standard_gaussian, *BOX, draws=150, burn_in=10,
                                         file=tmp_path / f"thread{k}.h5", **dict(SETUP, seed=k))
        except Exception as error:  # reported below
            errors.append(error)

    threads = [threading.Thread(target=work, args=(k,)) for k in range(4)]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join()
    assert not errors
    for k, result in results.items():
        memory = zeldream.sample(standard_gaussian, *BOX, draws=150, burn_in=10, **dict(SETUP, seed=k))
        np.testing.assert_array_equal(result.samples, memory.samples)


DATA = __import__("pathlib").Path(__file__).resolve().parents[2] / "tests" / "hdf5" / "data"


def shifted_gaussian(x):
    return standard_gaussian(x - 3.0)


@needs_hdf5
def test_a_stale_file_is_refused_naming_what_differs(tmp_path):
    path = tmp_path / "run.h5"
    zeldream.sample(standard_gaussian, *BOX, draws=150, burn_in=20, file=path, **SETUP)
    before = path.read_bytes()
    assert zeldream.load(path).seed == 3
    stale = [
        (dict(log_density=shifted_gaussian), "the target changed"),      # the model changed
        (dict(seed=4), "the seed is 3 in the file and 4 in this run"),
        (dict(lower=[-6.0] * 3), "the lower bound of dimension 0 is -5 in the file and -6 in this run"),
        (dict(method="plain"), "the sampling mode"),
    ]
    for change, what in stale:
        arguments = dict(dict(log_density=standard_gaussian, lower=BOX[0], upper=BOX[1]), **SETUP)
        arguments.update(change)
        with pytest.raises(ValueError, match="^ERROR: CheckpointedRun::run\(\): cannot resume") as error:
            zeldream.sample(draws=300, burn_in=20, file=path, **arguments)
        assert what in str(error.value)
        assert path.read_bytes() == before
    # seed=None resumes whatever seed made the file; overwrite starts afresh.
    resumed = zeldream.sample(standard_gaussian, *BOX, draws=300, burn_in=20, file=path,
                              **dict(SETUP, seed=None))
    whole = zeldream.sample(standard_gaussian, *BOX, draws=300, burn_in=20, **SETUP)
    np.testing.assert_array_equal(resumed.samples, whole.samples)
    fresh = zeldream.sample(shifted_gaussian, *BOX, draws=100, burn_in=20, file=path, file_mode="overwrite",
                            **SETUP)
    np.testing.assert_array_equal(
        fresh.samples, zeldream.sample(shifted_gaussian, *BOX, draws=100, burn_in=20, **SETUP).samples)
    with pytest.raises(ValueError, match="^ERROR: file_mode must be 'resume' or 'overwrite'"):
        zeldream.sample(standard_gaussian, *BOX, draws=10, file=path, file_mode="append", **SETUP)


@needs_hdf5
def test_a_file_of_an_adaptive_default_run_is_refused_by_the_chosen_mode(tmp_path):
    # Files written when the default was the adaptive move with max(10, 2 d) chains: resuming
    # one without method= must not continue it with the chosen move.
    path = tmp_path / "run.h5"
    earlier = dict(SETUP, chains=max(10, 2 * len(BOX[0])))
    zeldream.sample(standard_gaussian, *BOX, draws=50, burn_in=10, file=path, **earlier)
    before = path.read_bytes()
    mode, chains = zeldream.choose_mode(len(BOX[0]))
    assert (mode, chains) == ("archive", earlier["chains"])
    defaults = {key: value for key, value in earlier.items() if key not in ("method", "chains")}
    with pytest.raises(ValueError, match=r"^ERROR: CheckpointedRun::run\(\): cannot resume") as error:
        zeldream.sample(standard_gaussian, *BOX, draws=100, burn_in=10, file=path, **defaults)
    assert "the sampling mode is 'adaptive' in the file and 'archive' in this run" in str(error.value)
    assert path.read_bytes() == before
    # Resumed with the method it was written with, it continues.
    assert zeldream.sample(standard_gaussian, *BOX, draws=100, burn_in=10, file=path, **earlier).num_draws == 100


def _damage_row(path, result, row):
    """Flips one bit of the stored bytes of draw `row` of chain 0."""
    data = bytearray(path.read_bytes())
    at = data.find(result.samples[row].tobytes())
    assert at >= 0
    data[at + 5] ^= 0x08
    path.write_bytes(bytes(data))


@pytest.mark.parametrize("native", [True, False])
def test_damaged_rows_are_named_and_the_intact_ones_readable(tmp_path, monkeypatch, native):
    if not zeldream.HAS_HDF5:
        pytest.skip("zeldream built without HDF5 (the file is written by sample(file=...))")
    if not native:
        pytest.importorskip("h5py")
    path = tmp_path / "run.h5"
    # Checksums cover blocks of rows (a chunk each, here 456 rows of 6 chains in 3 dimensions).
    result = zeldream.sample(standard_gaussian, *BOX, draws=1000, burn_in=10, file=path, **SETUP)
    monkeypatch.setattr(_files, "HAS_HDF5", native)
    _damage_row(path, result, 500)
    with pytest.raises(RuntimeError, match=r"rows 456-911 of 1000 fail their checksum; intact rows: 0-455, 912-999"):
        zeldream.load(path)
    masked = zeldream.load(path, damaged="nan")
    assert masked.damaged_rows == [(456, 912)]
    first, end = masked.damaged_rows[0]
    assert np.isnan(masked.samples[first:end]).all()
    intact = np.ones(1000, dtype=bool)
    intact[first:end] = False
    np.testing.assert_array_equal(masked.samples[intact], result.samples[intact])
    monkeypatch.setattr(_files, "HAS_HDF5", zeldream.HAS_HDF5)
    with pytest.raises(RuntimeError, match="cannot be resumed"):
        zeldream.sample(standard_gaussian, *BOX, draws=1100, burn_in=10, file=path, **SETUP)


@pytest.mark.parametrize("native", [True, False])
def test_files_of_the_first_format_read_and_their_damaged_heaps_are_refused(monkeypatch, native):
    if native and not zeldream.HAS_HDF5:
        pytest.skip("zeldream built without HDF5")
    if not native:
        pytest.importorskip("h5py")
    monkeypatch.setattr(_files, "HAS_HDF5", native)
    for name, rows in [("v1-finished.h5", 30), ("v1-killed.h5", 20), ("v1-killed-eof-past-end.h5", 20)]:
        result = zeldream.load(DATA / name)
        assert result.samples.shape == (rows, 4, 3) and result.names == ["a", "b", "c"]
        assert result.seed is None and result.damaged_rows == []
    for name in ["v1-damaged-heap-loop.h5", "v1-damaged-heap-overflow.h5"]:
        with pytest.raises(RuntimeError, match="^ERROR: sample file .*corrupted: a string"):
            zeldream.load(DATA / name)


@needs_hdf5
@pytest.mark.parametrize("method", ["adaptive", "archive"])
def test_both_readers_return_the_committed_draws_or_refuse_a_damaged_file(tmp_path, method):
    pytest.importorskip("h5py")
    path = tmp_path / "run.h5"
    zeldream.sample(standard_gaussian, *BOX, draws=40, burn_in=5, file=path, **dict(SETUP, chains=4, method=method))
    whole = path.read_bytes()
    expected = _files._read_native(path)["samples"]
    damaged = tmp_path / "damaged.h5"
    random = np.random.default_rng(11)
    refused = {_files._read_native: 0, _files._read_h5py: 0}
    for bit in random.integers(0, 8 * len(whole), 400):
        data = bytearray(whole)
        data[bit // 8] ^= 1 << (bit % 8)
        damaged.write_bytes(bytes(data))
        for read in refused:
            try:
                samples = read(damaged)["samples"]
            except RuntimeError as error:
                assert str(error).startswith("ERROR:"), error
                refused[read] += 1
                continue
            np.testing.assert_array_equal(samples, expected, err_msg=f"bit {bit}, {read.__name__}")
    # The written draws and checkpoints (about an eighth of this mostly unallocated file) are
    # checked by both readers.
    assert min(refused.values()) > 20, refused


@needs_hdf5
@pytest.mark.parametrize("word", [5, 6])
def test_a_record_whose_checksum_words_exceed_32_bits_is_passed_over_by_both_readers(tmp_path, word):
    # A crafted record: its own CRC holds, but a CRC-32 word carries a 33rd bit. Both readers
    # must pass over it to the record before (the one of the commit before), as one reader.
    h5py = pytest.importorskip("h5py")
    import zlib

    path = tmp_path / "run.h5"
    zeldream.sample(standard_gaussian, *BOX, draws=250, burn_in=5, file=path, **dict(SETUP, chains=4))
    before = _files._read_native(path)
    with h5py.File(path, "r+") as f:
        records = np.asarray(f["checkpoint/records"][()], dtype=np.uint64)
        newest = int(np.argmax(records[:, 0]))
        records[newest, word] += np.uint64(1 << 32)
        records[newest, 7] = np.uint64(zlib.crc32(records[newest, :7].astype("<u8").tobytes()))
        f["checkpoint/records"][...] = records
        f["checkpoint/commit"][0] = records[1 - newest, 0]  # as if a kill cut the newest record
    native, read = _files._read_native(path), _files._read_h5py(path)
    assert native["transitions"] < before["transitions"]
    assert read["transitions"] == native["transitions"]
    np.testing.assert_array_equal(read["samples"], native["samples"])


@needs_hdf5
def test_a_file_run_whose_pool_threads_read_files_does_not_wait_forever(tmp_path):
    # The log density reads a sample file on a thread pool's workers while the run writes its own.
    import subprocess
    import sys

    first = tmp_path / "first.h5"
    zeldream.sample(standard_gaussian, *BOX, draws=20, burn_in=0, file=first, **SETUP)
    code = f"""
import concurrent.futures, numpy as np, zeldream
def log_density(x):
    assert zeldream.load({str(first)!r}).num_draws == 20
    return -0.5 * float(np.sum(x * x))
with concurrent.futures.ThreadPoolExecutor(2) as pool:
    result = zeldream.sample(log_density, [-5.0] * 3, [5.0] * 3, draws=30, burn_in=5, chains=6, seed=3,
                             method="adaptive", progress=False, file={str(tmp_path / 'second.h5')!r}, pool=pool)
print(result.num_draws)
"""
    try:
        done = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, timeout=60)
    except subprocess.TimeoutExpired:
        pytest.fail("the file run still waited for its pool 60 s after it started")
    assert done.returncode == 0, done.stderr
    assert done.stdout.split() == ["30"]


@needs_hdf5
def test_a_file_run_may_ask_for_more_draws_than_memory_holds(tmp_path):
    # 10**9 draws of 6 chains in 3 dimensions are 144 GB: the file keeps them, and a run stopped
    # after three checkpoint intervals leaves them committed.
    path = tmp_path / "run.h5"
    with pytest.raises(Crash):
        zeldream.sample(crashing_after(1 + 10 + 350), *BOX, draws=10**9, burn_in=10, file=path, **SETUP)
    whole = zeldream.sample(standard_gaussian, *BOX, draws=300, burn_in=10, **SETUP)
    np.testing.assert_array_equal(zeldream.load(path).samples, whole.samples)
