"""How honest and how costly the bridge-sampling evidence is: a longer seed sweep than the tests.

Conjugate Bayesian linear regression (y = X beta + N(0, 1) noise, n = d + 20, beta ~ N(0, I)),
whose evidence N(y; 0, I + X X^T) is known, at d = 2, 10 and 30:
- exact: independent exact posterior draws (4 chains x 500), many seeds: the estimator's own error;
- dream: draws of zeldream.sample(..., priors=...) with the adaptive move, fewer seeds.
Reported per row: the z-scores' root mean square (1 for an honest stated error; the 95 % band of
an honest one for that many seeds beside it), the largest |z|, the mean stated error, and for
the dream rows the estimate's time as a fraction of the sampling run's, measured in the same loop.

Run:  PYTHONPATH=build/default/python python3 bench/python/bench_evidence.py [--seeds S]
"""

import argparse
import time

import numpy as np
import scipy.stats

import zeldream


class Regression:
    def __init__(self, d, seed):
        rng = np.random.default_rng(seed)
        n = d + 20
        self.x = rng.standard_normal((n, d))
        self.y = self.x @ (0.5 * rng.standard_normal(d)) + rng.standard_normal(n)
        precision = self.x.T @ self.x + np.eye(d)
        self.covariance = np.linalg.inv(precision)
        self.covariance = 0.5 * (self.covariance + self.covariance.T)
        self.mean = self.covariance @ self.x.T @ self.y
        self.log_evidence = scipy.stats.multivariate_normal(np.zeros(n), np.eye(n) + self.x @ self.x.T).logpdf(self.y)
        self.priors = [scipy.stats.norm(0.0, 1.0)] * d

    def log_likelihood(self, beta):
        residuals = self.y[None, :] - beta @ self.x.T
        return -0.5 * np.sum(residuals**2, axis=1) - self.y.size * 0.5 * np.log(2.0 * np.pi)


def band(seeds):
    low, high = scipy.stats.chi2(seeds).ppf([0.025, 0.975]) / seeds
    return np.sqrt(low), np.sqrt(high)


def row(label, d, z, se, extra=""):
    z = np.asarray(z)
    low, high = band(z.size)
    print(f"{label:<6} d={d:<3} seeds={z.size:<4} z rms {np.sqrt(np.mean(z**2)):.3f} (honest: {low:.2f}-{high:.2f})"
          f"  max|z| {np.max(np.abs(z)):.2f}  mean se {np.mean(se):.4f}{extra}", flush=True)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--seeds", type=int, default=200, help="seeds of the exact rows (dream rows: a tenth)")
    args = parser.parse_args()
    settings = {2: (8, 1000, 1000), 10: (20, 3000, 1500), 30: (60, 6000, 1500)}
    for d, (chains, burn_in, draws) in settings.items():
        problem = Regression(d, seed=d)
        z, se = [], []
        for seed in range(args.seeds):
            rng = np.random.default_rng(seed)
            sample = rng.multivariate_normal(problem.mean, problem.covariance, size=(500, 4))
            e = zeldream.estimate_log_evidence(sample, log_likelihood=problem.log_likelihood, priors=problem.priors,
                                               seed=seed)
            z.append((e.log_z - problem.log_evidence) / e.se)
            se.append(e.se)
        row("exact", d, z, se)
        z, se, run_time, estimate_time = [], [], 0.0, 0.0
        for seed in range(max(2, args.seeds // 10)):
            start = time.perf_counter()
            result = zeldream.sample(problem.log_likelihood, priors=problem.priors, chains=chains, draws=draws,
                                     burn_in=burn_in, seed=1000 + seed, progress=False, method="adaptive")
            middle = time.perf_counter()
            e = zeldream.estimate_log_evidence(result, seed=seed)
            estimate_time += time.perf_counter() - middle
            run_time += middle - start
            z.append((e.log_z - problem.log_evidence) / e.se)
            se.append(e.se)
        row("dream", d, z, se, f"  estimate/run time {estimate_time / run_time:.3f}")


if __name__ == "__main__":
    main()
