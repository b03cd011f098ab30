"""Calibrating an ODE model to noisy data with zeldream.

The model is logistic growth, dN/dt = r N (1 - N / K) with N(0) = N0, observed at 20 times with
Gaussian noise of known standard deviation. We infer (r, K, N0):
  - the model is a Python function of a (k, 3) batch of parameter points that integrates all k
    ODEs at once (classic Runge-Kutta, vectorised over the batch) and returns (k, 20) predictions;
  - GaussianLikelihood compares predictions with the data, UniformPDF priors bound the search,
    PosteriorFromModel combines them into the target that the C++ sampler evaluates.
It prints the summary table and saves a trace plot and a pair plot.

Run:  python3 calibrate_ode.py [output-directory]
"""

import os
import sys

import numpy as np

import zeldream
import zeldream.plot

TRUTH = {"r": 0.8, "K": 100.0, "N0": 5.0}
TIMES = np.linspace(0.5, 10.0, 20)
NOISE_SD = 3.0
STEPS_PER_UNIT = 4  # Runge-Kutta steps per unit of time: r h = 0.2, an error far below the noise


def logistic_model(theta):
    """theta: (k, 3) points (r, K, N0); returns N at TIMES, (k, len(TIMES))."""
    r, capacity, n = theta[:, 0], theta[:, 1], theta[:, 2].copy()

    def rate(value):
        return r * value * (1.0 - value / capacity)

    h = 1.0 / STEPS_PER_UNIT
    out = np.empty((theta.shape[0], TIMES.size))
    t, index = 0.0, 0
    while index < TIMES.size:
        k1 = rate(n)
        k2 = rate(n + 0.5 * h * k1)
        k3 = rate(n + 0.5 * h * k2)
        k4 = rate(n + h * k3)
        n = n + h / 6.0 * (k1 + 2 * k2 + 2 * k3 + k4)
        t += h
        if abs(t - TIMES[index]) < 0.5 * h:
            out[:, index] = n
            index += 1
    return out


def main():
    out = sys.argv[1] if len(sys.argv) > 1 else "."
    os.makedirs(out, exist_ok=True)
    noise = np.random.default_rng(7)
    truth = np.array([[TRUTH["r"], TRUTH["K"], TRUTH["N0"]]])
    observed = logistic_model(truth)[0] + noise.normal(0.0, NOISE_SD, TIMES.size)

    model = zeldream.Model(logistic_model, num_dimensions=3, num_outputs=TIMES.size)
    # The library's Gaussian likelihood has no factor 1/2 in its exponent: pass 2 sigma^2 for the
    # textbook N(0, sigma^2) noise.
    likelihood = zeldream.GaussianLikelihood(TIMES.size, "scalar", [2.0 * NOISE_SD**2], observed)
    posterior = zeldream.PosteriorFromModel(model)
    posterior.set_likelihood(likelihood)
    for j, prior in enumerate([zeldream.UniformPDF(0.05, 3.0), zeldream.UniformPDF(20.0, 300.0),
                               zeldream.UniformPDF(0.1, 30.0)]):
        posterior.overwrite_pdf(j, prior)

    result = zeldream.sample(posterior, chains=24, draws=1500, burn_in=1500, seed=11,
                             names=list(TRUTH), progress=False)
    print(result.summary())
    zeldream.plot.trace(result, os.path.join(out, "ode_trace.png"))
    print("wrote", os.path.join(out, "ode_trace.png"))
    zeldream.plot.pairs(result, os.path.join(out, "ode_pairs.png"))
    print("wrote", os.path.join(out, "ode_pairs.png"))

    low, high = np.quantile(result.flat(), [0.005, 0.995], axis=0)
    for j, (name, value) in enumerate(TRUTH.items()):
        print(f"{name}: true {value:g}, 99 % interval [{low[j]:.3g}, {high[j]:.3g}]")
    if not np.all((low <= truth[0]) & (truth[0] <= high)):
        sys.exit("FAILED: a true value lies outside its 99 % interval")
    print("OK")


if __name__ == "__main__":
    main()
