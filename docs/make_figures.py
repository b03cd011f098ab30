"""Makes the documentation's figures from the library itself: python3 make_figures.py OUTDIR.

Each figure comes from a short seeded run, so the pages show what the installed package does
today. Runs in the docs build (CMake target `docs`), with the built package on PYTHONPATH.
"""

import os
import sys

import numpy as np

import zeldream
import zeldream.plot

SEED = 2024


def correlated_gaussian(d, rho):
    covariance = rho ** np.abs(np.subtract.outer(np.arange(d), np.arange(d)))
    precision = np.linalg.inv(covariance)

    def log_density(x):
        return -0.5 * np.einsum("ij,jk,ik->i", x, precision, x)

    return log_density


def trace_and_pairs(out):
    log_density = correlated_gaussian(3, 0.8)
    result = zeldream.sample(log_density, lower=[-10] * 3, upper=[10] * 3, chains=16, draws=2000,
                             burn_in=1000, seed=SEED, names=["a", "b", "c"], progress=False)
    zeldream.plot.trace(result, os.path.join(out, "trace.png"))
    zeldream.plot.pairs(result, os.path.join(out, "pairs.png"))
    return result


def ess_per_evaluation(out):
    """ESS per target evaluation against dimension, per sampling mode, on correlated Gaussians."""
    from matplotlib.backends.backend_agg import FigureCanvasAgg
    from matplotlib.figure import Figure

    dims = [2, 5, 10, 20]
    figure = Figure(figsize=(6, 4), layout="constrained")
    axes = figure.add_subplot()
    for method in sorted(zeldream.moves):
        values = []
        for d in dims:
            chains = max(3, 2 * d) if method != "archive" else 3
            result = zeldream.sample(correlated_gaussian(d, 0.5), lower=[-20] * d, upper=[20] * d,
                                     chains=chains, draws=3000, burn_in=2000, seed=SEED, method=method,
                                     progress=False)
            evaluations = chains * (3000 + 2000)
            values.append(float(np.min(result.ess_bulk)) / evaluations)
        axes.plot(dims, np.array(values) * np.array(dims), marker="o", label=method)
    axes.axhline(0.33, color="grey", linestyle="--", label="random-walk optimum (0.33/d)")
    axes.set_xscale("log")
    axes.set_xlabel("dimension d")
    axes.set_ylabel("smallest bulk ESS per evaluation × d")
    axes.legend()
    FigureCanvasAgg(figure)
    figure.savefig(os.path.join(out, "ess_per_evaluation.png"), dpi=100)


def main():
    out = sys.argv[1]
    os.makedirs(out, exist_ok=True)
    trace_and_pairs(out)
    ess_per_evaluation(out)
    print("figures in", out)


if __name__ == "__main__":
    main()
