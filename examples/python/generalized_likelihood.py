"""Calibrating a rainfall-runoff model with the generalized likelihood, then predicting with
uncertainty bands.

The model is a linear reservoir: a share c of the rain P_t enters a store S that drains at rate
k, Q_t = k S_t, S_{t+1} = S_t + c P_t - Q_t. Its errors are what hydrologists see: they grow with
the flow, are correlated from day to day and are skewed. GeneralizedLikelihood models them as
skew exponential power innovations after an AR(1) filter with sigma_t = sigma0 + sigma1 Q_t, and
JointPosteriorFromModel samples the model's (c, k) with the error model's (sigma0, sigma1, beta,
xi, phi_1).

The script prints the summary table, checks that every true value lies inside its 99 % interval
and that the 95 % total-uncertainty band holds about 95 % of fresh data, and saves two pictures:
the prediction with its bands against the data (generalized_predictive.png) and the residual
checks (generalized_residuals.png). Exit status 1 when a check fails.

Run:  python3 generalized_likelihood.py [output-directory]
"""

import os
import sys

import numpy as np

import zeldream
import zeldream.plot

DAYS = 200
TRUTH = {"c": 0.6, "k": 0.25, "sigma0": 0.05, "sigma1": 0.1, "beta": 0.4, "xi": 1.6, "phi_1": 0.7}
PRIORS = {"c": (0.05, 1.0), "k": (0.01, 0.9), "sigma0": (0.001, 1.0), "sigma1": (0.0, 1.0),
          "beta": (-0.95, 1.0), "xi": (0.2, 5.0), "phi_1": (-0.95, 0.95)}


def rain(days, seed=1):
    """A storm series: dry days, and rain of exponential depth on about a third of them."""
    rng = np.random.default_rng(seed)
    return np.where(rng.random(days) < 0.3, rng.exponential(8.0, days), 0.0)


RAIN = rain(DAYS)


def reservoir(theta):
    """theta: (points, 2) rows (c, k); returns the daily outflow Q, (points, DAYS)."""
    c, k = theta[:, 0], theta[:, 1]
    store = np.full(theta.shape[0], 5.0)
    flow = np.empty((theta.shape[0], DAYS))
    for t in range(DAYS):
        flow[:, t] = k * store
        store = store + c * RAIN[t] - flow[:, t]
    return flow


def main():
    out = sys.argv[1] if len(sys.argv) > 1 else "."
    os.makedirs(out, exist_ok=True)
    truth = np.array(list(TRUTH.values()))
    model = zeldream.Model(reservoir, num_dimensions=2, num_outputs=DAYS)
    simulated = reservoir(truth[None, :2])[0]

    # Synthetic observations from the error model itself, and ten fresh series to check the bands.
    generator = zeldream.GeneralizedLikelihood(DAYS, simulated, ar_order=1)
    noise = np.tile(truth[2:], (11, 1))
    series = generator.draw_observations(np.tile(simulated, (11, 1)), noise, seed=5)
    observed, fresh = series[0], series[1:]

    # [likelihood]
    likelihood = zeldream.GeneralizedLikelihood(DAYS, observed, ar_order=1)
    assert likelihood.parameter_names == list(TRUTH)[2:]
    posterior = zeldream.JointPosteriorFromModel(model, likelihood)
    for j, (low, high) in enumerate(PRIORS.values()):
        posterior.overwrite_pdf(j, zeldream.UniformPDF(low, high))
    result = zeldream.sample(posterior, chains=14, draws=3000, burn_in=4000, seed=3, names=list(TRUTH),
                             progress=False)
    # [likelihood]
    result.summary()

    # [predict]
    pred = zeldream.predict(result, model, likelihood, draws=2000, seed=4)
    # [predict]
    days = np.arange(DAYS)
    zeldream.plot.predictive(pred, days, observed, path=os.path.join(out, "generalized_predictive.png"),
                             xlabel="day", ylabel="outflow Q",
                             title="Linear reservoir: median, 95 % parameter and total uncertainty")
    print("wrote", os.path.join(out, "generalized_predictive.png"))

    # The residual checks at the posterior draw of highest density.
    # [residuals]
    best = result.flat()[np.argmax(result.log_density.ravel())]
    innovations = likelihood.innovations(model.evaluate(best[None, :2])[0], best[2:])
    full = likelihood.full_parameters(best[2:])
    # [residuals]
    zeldream.plot.residuals(innovations, beta=full[2], xi=full[3], path=os.path.join(out, "generalized_residuals.png"),
                            title="Standardised innovations at the highest posterior density")
    print("wrote", os.path.join(out, "generalized_residuals.png"))

    low, high = np.quantile(result.flat(), [0.005, 0.995], axis=0)
    for j, (name, value) in enumerate(TRUTH.items()):
        print(f"{name}: true {value:g}, 99 % interval [{low[j]:.3g}, {high[j]:.3g}]")
    band_low, band_high = pred.band(0.95)
    coverage = np.mean((band_low <= fresh) & (fresh <= band_high))
    print(f"the 95 % total band holds {100 * coverage:.1f} % of {fresh.size} fresh observations")
    failed = False
    if not np.all((low <= truth) & (truth <= high)):
        print("FAILED: a true value lies outside its 99 % interval")
        failed = True
    if not 0.9 <= coverage <= 0.99:
        print("FAILED: the 95 % band is miscalibrated")
        failed = True
    if failed:
        sys.exit(1)
    print("OK")


if __name__ == "__main__":
    main()
