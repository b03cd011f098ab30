"""Point-wise log densities evaluated one batch per transition: serially, or through a pool.

A pool is any object with a ``map(function, iterable)``: multiprocessing.Pool,
concurrent.futures executors, mpi4py.futures.MPIPoolExecutor, a dask.distributed client's
executor (``client.get_executor()``), or the client itself (its map returns futures, which are
waited for). A transition's in-box proposals go out in one map call, and the values come back in
the order of the points, so the draws are those of a serial run.
"""

import numbers
import sys

import numpy as np


def _one_number(value):
    if not isinstance(value, (str, bytes)):
        try:
            return float(value)
        except (TypeError, ValueError):
            pass
    raise RuntimeError("ERROR: the log density must return one number for a point")


def _settled(value):
    # A future from the pool's map (a dask client's) stands for its result.
    result = getattr(value, "result", None)
    if callable(result) and not isinstance(value, (numbers.Number, np.ndarray)):
        return result()
    return value


def _copied_rows(points):
    # One writeable row per point, each the caller's to keep (what a serial point-wise call gets).
    return list(np.array(points, dtype=np.float64, copy=True))


class PointwiseBatch:
    """A (k, d) batch evaluated point by point in this process: function((d,) array) -> number."""

    def __init__(self, function):
        self.function = function

    def __call__(self, points):
        rows = _copied_rows(points)
        return np.array([_one_number(self.function(row)) for row in rows], dtype=np.float64)


class PoolBatch:
    """A (k, d) batch evaluated through pool.map(function, rows): one map call per batch, the
    values in the order of the points. Exceptions raised in a worker pass on as the pool hands
    them over."""

    def __init__(self, function, pool):
        if not callable(getattr(pool, "map", None)):
            raise TypeError(f"ERROR: pool must have a map(function, iterable) method; got "
                            f"{type(pool).__name__}")
        self.function = function
        self.pool = pool
        # multiprocessing's pools hand out chunks of about k / (4 workers) points; a transition's
        # few, costly points balance best one at a time (concurrent.futures does that already).
        # (A multiprocessing pool has loaded its module: importing it here would only slow down
        # `import zeldream`.)
        module = sys.modules.get("multiprocessing.pool")
        self.options = {"chunksize": 1} if module is not None and isinstance(pool, module.Pool) else {}

    def __call__(self, points):
        rows = _copied_rows(points)
        if not rows:
            return np.empty(0)
        values = [_one_number(_settled(v)) for v in self.pool.map(self.function, rows, **self.options)]
        if len(values) != len(rows):
            raise RuntimeError(f"ERROR: the pool's map returned {len(values)} values for {len(rows)} points")
        return np.array(values, dtype=np.float64)


def batch_function(function, vectorized, pool):
    """The log density as a function of (k, d) batches: the function itself when vectorized, else
    point by point, through the pool when one is given."""
    if pool is not None:
        return PoolBatch(function, pool)
    return function if vectorized else PointwiseBatch(function)
