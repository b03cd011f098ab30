"""Calibration with unknown noise: the noise's standard deviation is sampled with the model's
parameters.

The model is exponential decay, y(t) = A exp(-k t), observed at 25 times with Gaussian noise whose
standard deviation sigma nobody told us. JointPosteriorFromModel samples z = (A, k, sigma): the
model sees (A, k) only, GaussianNoiseLikelihood gets its predictions and sigma, and every
coordinate has a prior. It prints the summary table and checks that each true value lies inside
its 99 % interval (exit status 1 otherwise).

Run:  python3 unknown_noise.py [output-directory]
"""

import os
import sys

import numpy as np

import zeldream
import zeldream.plot

TRUTH = {"A": 4.0, "k": 0.35, "sigma": 0.2}
TIMES = np.linspace(0.0, 10.0, 25)


def decay(theta):
    """theta: (n, 2) points (A, k); returns y at TIMES, (n, len(TIMES))."""
    return theta[:, :1] * np.exp(-theta[:, 1:2] * TIMES)


def main():
    out = sys.argv[1] if len(sys.argv) > 1 else "."
    os.makedirs(out, exist_ok=True)
    truth = np.array([TRUTH["A"], TRUTH["k"], TRUTH["sigma"]])
    observed = decay(truth[None, :2])[0] + np.random.default_rng(5).normal(0.0, TRUTH["sigma"], TIMES.size)

    model = zeldream.Model(decay, num_dimensions=2, num_outputs=TIMES.size)
    likelihood = zeldream.GaussianNoiseLikelihood(TIMES.size, observed)  # one replicate, one sigma
    posterior = zeldream.JointPosteriorFromModel(model, likelihood)
    # Coordinates 0 and 1 are the model's (A, k), coordinate 2 is sigma: its prior stays inside
    # sigma's support (0, inf).
    for j, prior in enumerate([zeldream.UniformPDF(0.0, 20.0), zeldream.UniformPDF(0.0, 5.0),
                               zeldream.UniformPDF(0.001, 5.0)]):
        posterior.overwrite_pdf(j, prior)

    result = zeldream.sample(posterior, chains=12, draws=3000, burn_in=2000, seed=3, names=list(TRUTH),
                             progress=False)
    print(result.summary())
    zeldream.plot.pairs(result, os.path.join(out, "unknown_noise_pairs.png"))
    print("wrote", os.path.join(out, "unknown_noise_pairs.png"))

    low, high = np.quantile(result.flat(), [0.005, 0.995], axis=0)
    for j, (name, value) in enumerate(TRUTH.items()):
        print(f"{name}: true {value:g}, 99 % interval [{low[j]:.3g}, {high[j]:.3g}]")
    if not np.all((low <= truth) & (truth <= high)):
        sys.exit("FAILED: a true value lies outside its 99 % interval")
    print("OK")


if __name__ == "__main__":
    main()
