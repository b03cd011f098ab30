"""First steps: the README's Python example, run by CI."""
import numpy as np
import zeldream, zeldream.plot

def log_density(x):                  # x: (k, d) float64, one row per proposal
    return -0.5 * np.sum(x * x, axis=1)

result = zeldream.sample(log_density, lower=[-10] * 3, upper=[10] * 3, chains=20, draws=2000,
                         burn_in=1000, seed=1, names=["a", "b", "c"])
print(result.summary())              # DataFrame: mean, sd, quantiles, MCSE, bulk/tail ESS, R-hat
zeldream.plot.trace(result, "trace.png"); zeldream.plot.pairs(result, "pairs.png")
