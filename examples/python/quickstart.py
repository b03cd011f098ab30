"""Quickstart: sample a correlated two-dimensional Gaussian with zeldream.

Run:  python3 quickstart.py [output-directory]
The log density gets a (k, 2) array of proposals (one row per chain whose proposal is inside the
box) and returns k values; the sampling loop itself runs in C++.
"""

import os
import sys

import numpy as np

import zeldream
import zeldream.plot

MEAN = np.array([1.0, -2.0])
COVARIANCE = np.array([[1.0, 0.4], [0.4, 0.25]])  # sd 1 and 0.5, correlation 0.8
PRECISION = np.linalg.inv(COVARIANCE)


def log_density(x):
    z = x - MEAN
    return -0.5 * np.einsum("ij,jk,ik->i", z, PRECISION, z)


def main():
    out = sys.argv[1] if len(sys.argv) > 1 else "."
    os.makedirs(out, exist_ok=True)
    result = zeldream.sample(log_density, lower=MEAN - 10, upper=MEAN + 10, chains=20, draws=2000,
                             burn_in=1000, seed=2024, names=["x0", "x1"], progress=False)
    print(result.summary())
    print("exact means", MEAN, " sampled", result.flat().mean(axis=0).round(3))
    print("exact covariance\n", COVARIANCE, "\nsampled\n", np.cov(result.flat().T).round(3))
    zeldream.plot.trace(result, os.path.join(out, "quickstart_trace.png"))
    print("wrote", os.path.join(out, "quickstart_trace.png"))
    zeldream.plot.pairs(result, os.path.join(out, "quickstart_pairs.png"))
    print("wrote", os.path.join(out, "quickstart_pairs.png"))
    # Sanity check against the exact answer, with the Monte Carlo error of each mean.
    error = result.flat().std(axis=0) / np.sqrt(result.ess_bulk)
    if np.any(np.abs(result.flat().mean(axis=0) - MEAN) > 5 * error) or np.max(result.rhat) > 1.05:
        sys.exit("FAILED: the means or R-hat are off")
    print("OK")


if __name__ == "__main__":
    main()
