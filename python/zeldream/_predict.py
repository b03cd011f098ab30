"""Posterior predictive draws: the model's prediction with its parameter and total uncertainty."""

import numpy as np

from . import _core

DEFAULT_PROBABILITIES = (0.025, 0.5, 0.975)


class Prediction:
    """Posterior predictive draws of a model's n outputs.

    outputs: (draws, n) model outputs at thinned posterior draws (their spread is the parameter
    uncertainty); observations: (draws, n) the same plus one replicate of noise from the
    likelihood's error model (the total uncertainty), or None without a likelihood; parameters:
    (draws, D) the posterior draws used; probabilities and the quantile bands output_bands and
    observation_bands, (len(probabilities), n) each, by linear interpolation between order
    statistics (numpy's default)."""

    def __init__(self, outputs, observations, parameters, probabilities):
        self.outputs = outputs
        self.observations = observations
        self.parameters = parameters
        self.probabilities = np.asarray(probabilities, dtype=float)
        self.output_bands = np.quantile(outputs, self.probabilities, axis=0)
        self.observation_bands = (None if observations is None
                                  else np.quantile(observations, self.probabilities, axis=0))

    @property
    def num_draws(self):
        return self.outputs.shape[0]

    def median(self):
        """The median of the model's outputs per output, (n,)."""
        return np.quantile(self.outputs, 0.5, axis=0)

    def band(self, level=0.95, total=True):
        """The central band holding `level` of the draws, (low, high) arrays of n each: of the
        observations (total uncertainty) or, with total=False or no likelihood, of the outputs."""
        if not 0.0 < level < 1.0:
            raise ValueError("ERROR: Prediction.band(): level must lie in (0, 1)")
        values = self.observations if total and self.observations is not None else self.outputs
        low, high = np.quantile(values, [0.5 - level / 2, 0.5 + level / 2], axis=0)
        return low, high


def _flat_samples(result):
    samples = getattr(result, "samples", result)
    samples = np.asarray(samples, dtype=float)
    if samples.ndim == 3:  # (draws, chains, D), as SampleResult.samples
        samples = samples.reshape(-1, samples.shape[2])
    if samples.ndim != 2:
        raise ValueError("ERROR: predict() needs a SampleResult or samples of shape (points, D) or "
                         "(draws, chains, D)")
    return samples


def predict(result, model, likelihood=None, draws=1000, seed=None, probabilities=DEFAULT_PROBABILITIES):
    """Posterior predictive draws for `draws` posterior points, evenly spaced over the flattened
    samples of result (a SampleResult or an array (points, D) or (draws, chains, D)).

    model: a zeldream.Model (or another CustomModelWrapper) of the first d coordinates;
    likelihood: a NoiseLikelihood whose k noise parameters are the next k coordinates (the layout
    of JointPosteriorFromModel), or None for the parameter uncertainty only; seed: an int, None or
    a uniform source (see NoiseLikelihood.draw). Runs the C++ posteriorPredictive; returns a
    Prediction."""
    samples = _flat_samples(result)
    drawn = _core.posterior_predictive(samples, model, likelihood, int(draws), seed)
    return Prediction(drawn["outputs"], drawn["observations"], samples[drawn["rows"]], probabilities)
