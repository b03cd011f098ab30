"""Makes the documentation's figures from the library itself: python3 make_figures.py OUTDIR.

Each figure comes from a short seeded run, so the pages show what the installed package does
today. Runs in the docs build (CMake target `docs`), with the built package on PYTHONPATH.
"""

import os
import sys

import numpy as np

import zeldream
import zeldream.diagnostics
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
    zeldream.plot.rhat(result, os.path.join(out, "rhat.png"))
    return result


def oracle_run(d, rho, chains, transitions, seed):
    """Random-walk Metropolis with the exact covariance and the optimal scale 2.38/sqrt(d): the
    ceiling of every random-walk proposal, run with the same chains and evaluations."""
    covariance = rho ** np.abs(np.subtract.outer(np.arange(d), np.arange(d)))
    factor = np.linalg.cholesky(covariance) * (2.38 / np.sqrt(d))
    log_density = correlated_gaussian(d, rho)
    rng = np.random.default_rng(seed)
    x = rng.standard_normal((chains, d)) @ np.linalg.cholesky(covariance).T
    values = log_density(x)
    draws = np.empty((transitions, chains, d))
    for t in range(transitions):
        proposal = x + rng.standard_normal((chains, d)) @ factor.T
        proposed = log_density(proposal)
        accept = np.log(rng.random(chains)) < proposed - values
        x[accept], values[accept] = proposal[accept], proposed[accept]
        draws[t] = x
    return draws


def ess_per_evaluation(out):
    """ESS per target evaluation (burn-in counted) against dimension, per sampling mode and for
    the random-walk oracle, on Gaussians with correlation 0.5 between neighbours."""
    from matplotlib.backends.backend_agg import FigureCanvasAgg
    from matplotlib.figure import Figure

    dims = [2, 5, 10, 20]
    draws, burn_in = 8000, 4000
    figure = Figure(figsize=(6, 4), layout="constrained")
    axes = figure.add_subplot()
    # The tempered move spends its rungs' evaluations on separated modes: its figure is its own.
    for method in sorted(m for m in zeldream.moves if m != "tempered"):
        values = []
        for d in dims:
            chains = 3 if method == "archive" else max(4, 2 * d)
            result = zeldream.sample(correlated_gaussian(d, 0.5), lower=[-20] * d, upper=[20] * d,
                                     chains=chains, draws=draws, burn_in=burn_in, seed=SEED,
                                     method=method, progress=False)
            values.append(d * float(np.min(result.ess_bulk)) / (chains * (draws + burn_in)))
        axes.plot(dims, values, marker="o", label=method)
    oracle = []
    for d in dims:
        chains = max(4, 2 * d)
        samples = oracle_run(d, 0.5, chains, draws, SEED)
        oracle.append(d * float(np.min(zeldream.diagnostics.ess_bulk(samples))) / (chains * (draws + burn_in)))
    axes.plot(dims, oracle, color="black", linestyle="--", marker="s", label="random-walk oracle")
    axes.set_xscale("log")
    axes.set_xticks(dims, [str(d) for d in dims])
    axes.set_xlabel("dimension d")
    axes.set_ylabel("smallest bulk ESS per evaluation × d")
    axes.legend()
    FigureCanvasAgg(figure)
    figure.savefig(os.path.join(out, "ess_per_evaluation.png"), dpi=100)


def sparse_grid_points(out):
    from matplotlib.backends.backend_agg import FigureCanvasAgg
    from matplotlib.figure import Figure

    figure = Figure(figsize=(8, 4), layout="constrained")
    grids = [("global, Clenshaw-Curtis, level 5", zeldream.make_global_grid(2, 1, 5, rule="clenshaw_curtis")),
             ("sequence, Leja, total degree 12",
              zeldream.make_sequence_grid(2, 1, 12, type="total_degree", rule="leja"))]
    for k, (title, grid) in enumerate(grids):
        axes = figure.add_subplot(1, 2, k + 1)
        points = grid.get_needed_points()
        axes.plot(points[:, 0], points[:, 1], ".", markersize=4)
        axes.set_title(f"{title}: {len(points)} points", fontsize=9)
        axes.set_aspect("equal")
    FigureCanvasAgg(figure)
    figure.savefig(os.path.join(out, "sparse_grid_points.png"), dpi=100)


def example_figures(out):
    """The calibration examples save their own figures; run them into the figure folder."""
    import runpy

    examples = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "examples", "python")
    saved = sys.argv
    try:
        sys.argv = ["generalized_likelihood.py", out]
        runpy.run_path(os.path.join(examples, "generalized_likelihood.py"), run_name="__main__")
    finally:
        sys.argv = saved


def ladder_acceptance(out):
    """Swap acceptance between neighbouring rungs of a tempered run on two unit Gaussians 20
    standard deviations apart in 10-D, for the ladder as it starts (adaptation off) and as the
    burn-in adapts it."""
    import math

    from matplotlib.backends.backend_agg import FigureCanvasAgg
    from matplotlib.figure import Figure

    def mixture(x):
        rest = np.sum(x[:, 1:] ** 2, axis=1)
        return np.logaddexp(math.log(0.3) - 0.5 * ((x[:, 0] + 10.0) ** 2 + rest),
                            math.log(0.7) - 0.5 * ((x[:, 0] - 10.0) ** 2 + rest))

    figure = Figure(figsize=(8, 3.5), layout="constrained")
    axes = figure.add_subplot(1, 1, 1)
    for adapt, label in ((0, "geometric ladder, not adapted"), (1, "adapted in burn-in")):
        move = zeldream.TemperedMove(rungs=8, max_temperature=1000.0, adapt_ladder=adapt)
        result = zeldream.sample(mixture, [-40.0] * 10, [40.0] * 10, chains=96, draws=2000, burn_in=2000,
                                 seed=SEED, method=move, progress=False)
        rates = result.ladder.swap_acceptance
        axes.plot(np.arange(len(rates)), rates, "o-", label=label)
    axes.set_xlabel("rung pair k (betas k and k + 1)")
    axes.set_ylabel("swap acceptance")
    axes.set_ylim(0.0, 1.0)
    axes.set_title("Tempered move, 8 rungs up to T = 1000, 10-D mixture", fontsize=9)
    axes.legend()
    FigureCanvasAgg(figure)
    figure.savefig(os.path.join(out, "ladder_acceptance.png"), dpi=100)


def main():
    out = sys.argv[1]
    os.makedirs(out, exist_ok=True)
    trace_and_pairs(out)
    ess_per_evaluation(out)
    sparse_grid_points(out)
    example_figures(out)
    ladder_acceptance(out)
    print("figures in", out)


if __name__ == "__main__":
    main()
