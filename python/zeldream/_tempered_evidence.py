"""The ladder of a tempered run and the log evidence from it (thermodynamic integration and
stepping-stone sampling, computed by the library's C++ estimators)."""

import math

import numpy as np

from . import _core

METHODS = ("stepping_stone", "thermodynamic")


class Ladder:
    """The rungs of a tempered run.

    betas: (K,) inverse temperatures, betas[0] = 1 (the recorded rung), descending;
    log_likelihood: K arrays (draws, chains per rung), the log-likelihood of each rung's chains
    after every collected transition (the log density where the target was tempered as a whole);
    swap_acceptance: (K-1,) accepted fraction of the swaps between rungs k and k+1 in collection;
    likelihood_tempered: True when the prior stayed untempered (prior x likelihood^beta);
    log_base_mass: log of the mass of the beta = 0 density (0 for normalised priors, the log
    volume of the box for a target tempered as a whole, inf where that box is unbounded)."""

    def __init__(self, betas, log_likelihood, swap_acceptance, likelihood_tempered, log_base_mass):
        self.betas = betas
        self.log_likelihood = log_likelihood
        self.swap_acceptance = swap_acceptance
        self.likelihood_tempered = likelihood_tempered
        self.log_base_mass = log_base_mass

    @property
    def num_rungs(self):
        return len(self.betas)

    def __repr__(self):
        rates = ", ".join(f"{r:.2f}" for r in self.swap_acceptance)
        return f"Ladder(rungs={self.num_rungs}, hottest beta={self.betas[-1]:.3g}, swap acceptance=[{rates}])"


def ladder_of(move, lower, upper):
    """The Ladder of a TemperedMove's record after a run over the box [lower, upper]."""
    betas = np.asarray(move.betas)
    values = [move.rung_log_likelihoods(r) for r in range(len(betas))]
    tempered_likelihood = bool(move.likelihood_tempered)
    if tempered_likelihood:
        base = 0.0
    else:
        width = np.asarray(upper, dtype=np.float64) - np.asarray(lower, dtype=np.float64)
        base = float(np.sum(np.log(width))) if np.all(np.isfinite(width)) else math.inf
    return Ladder(betas, values, np.asarray(move.swap_acceptance), tempered_likelihood, base)


def tempered_log_evidence(result, method):
    """(log_z, se) of a tempered result (zeldream.sample(..., method="tempered") or a
    TemperedMove), by method "stepping_stone" or "thermodynamic". The ladder must reach
    beta = 0 (TemperedMove(max_temperature=math.inf)); se is the Monte Carlo standard error, for
    "thermodynamic" with the trapezoid's estimated discretisation error added in quadrature."""
    if method not in METHODS:
        raise ValueError(f"ERROR: tempered_log_evidence(): method is 'stepping_stone' or 'thermodynamic', "
                         f"not {method!r}")
    ladder = getattr(result, "ladder", None)
    if ladder is None:
        raise ValueError("ERROR: tempered_log_evidence(): the result has no ladder; sample with "
                         "method='tempered' or a TemperedMove")
    if ladder.betas[-1] != 0.0:
        raise ValueError("ERROR: tempered_log_evidence(): the ladder ends at beta = "
                         f"{ladder.betas[-1]:.3g}, not 0; sample with TemperedMove(max_temperature=math.inf)")
    if not math.isfinite(ladder.log_base_mass):
        raise ValueError("ERROR: tempered_log_evidence(): the target was tempered as a whole on an unbounded "
                         "box; give priors= (or a posterior target) so that the likelihood alone is tempered")
    return _core.ladder_log_evidence(ladder.betas, list(ladder.log_likelihood), method, ladder.log_base_mass)
