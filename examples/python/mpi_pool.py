"""An ODE model calibrated with its runs spread over MPI processes (mpi4py.futures).

The model is logistic growth, dN/dt = r N (1 - N / K) with N(0) = N0, solved by
scipy.integrate.solve_ivp for one parameter point at a time and observed at 20 times with
Gaussian noise of known standard deviation. The priors are scipy.stats distributions (their
supports bound the search, their draws start the chains); the log-likelihood is point-wise, and
with pool=MPIPoolExecutor() each transition sends its proposals to the worker processes in one
map call. The draws are those of the same run without a pool, which the example checks on a short
run before it prints the summary.

Run:  mpirun -n 3 python3 -m mpi4py.futures examples/python/mpi_pool.py
(rank 0 runs this script, the other ranks evaluate the model; Debian: python3-mpi4py, openmpi-bin)
"""

import numpy as np
from mpi4py.futures import MPIPoolExecutor
from scipy import integrate, stats

import zeldream

TRUTH = {"r": 0.8, "K": 100.0, "N0": 5.0}
TIMES = np.linspace(0.5, 10.0, 20)
NOISE_SD = 3.0
# The data: the exact solution at the true parameters plus seeded noise.
_EXACT = TRUTH["K"] / (1.0 + (TRUTH["K"] / TRUTH["N0"] - 1.0) * np.exp(-TRUTH["r"] * TIMES))
OBSERVED = _EXACT + np.random.default_rng(7).normal(0.0, NOISE_SD, TIMES.size)
PRIORS = [stats.lognorm(0.5, scale=1.0), stats.uniform(20.0, 280.0), stats.halfnorm(scale=20.0)]


def log_likelihood(theta):
    """Gaussian log-likelihood (up to a constant) of one (r, K, N0) point."""
    r, capacity, n0 = theta
    solution = integrate.solve_ivp(lambda t, n: r * n * (1.0 - n / capacity), (0.0, TIMES[-1]), [n0],
                                   t_eval=TIMES, rtol=1e-6, atol=1e-6)
    if not solution.success:
        return -np.inf
    return -0.5 * np.sum((solution.y[0] - OBSERVED) ** 2) / NOISE_SD**2


def main():
    settings = dict(priors=PRIORS, chains=12, seed=5, names=list(TRUTH), progress=False)
    with MPIPoolExecutor() as pool:
        short = zeldream.sample(log_likelihood, draws=10, burn_in=0, pool=pool, **settings)
        serial = zeldream.sample(log_likelihood, draws=10, burn_in=0, vectorized=False, **settings)
        same = np.array_equal(short.samples, serial.samples)
        print(f"pooled draws equal the serial run's: {same}")
        if not same:
            raise SystemExit(1)
        result = zeldream.sample(log_likelihood, draws=500, burn_in=1000, pool=pool, **settings)
    result.summary()
    print("truth:", ", ".join(f"{name} = {value:g}" for name, value in TRUTH.items()))


if __name__ == "__main__":
    main()
