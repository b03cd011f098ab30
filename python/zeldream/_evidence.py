"""estimate_log_evidence(): the marginal likelihood (the evidence) Z = integral of prior x
likelihood, on the log scale with its Monte Carlo standard error, for comparing models.

Bridge sampling (the default) works from ordinary posterior draws; the tempered estimators work
from the ladder of a tempered run. Z is meaningful only when the prior part is a normalised
density (scipy.stats priors are; so are the library's distributions except BetaPDF, which
integrates to the length of its interval) and the likelihood is the density of the data.
"""

import math

import numpy as np

from . import _core
from . import _pool
from . import _priors

TEMPERED_METHODS = ("stepping_stone", "thermodynamic")
METHODS = ("bridge",) + TEMPERED_METHODS


class LogEvidence:
    """An estimate of log Z: log_z (natural logarithm), se (its standard error, on the log scale),
    method ("bridge", "stepping_stone" or "thermodynamic") and details (a dict of what the estimate
    rests on, may be empty). Unpacks as ``log_z, se = estimate``."""

    __slots__ = ("log_z", "se", "method", "details")

    def __init__(self, log_z, se, method, details=None):
        self.log_z = float(log_z)
        self.se = float(se)
        self.method = method
        self.details = dict(details or {})

    def __iter__(self):
        return iter((self.log_z, self.se))

    def __repr__(self):
        return f"LogEvidence(log_z={self.log_z:.6g}, se={self.se:.3g}, method={self.method!r})"


def _draws_of(result_or_draws):
    samples = getattr(result_or_draws, "samples", None)
    draws = np.asarray(result_or_draws if samples is None else samples, dtype=np.float64)
    if draws.ndim == 2:
        # (n, d) independent draws or one chain.
        draws = draws[:, np.newaxis, :]
    if draws.ndim != 3:
        raise ValueError("ERROR: estimate_log_evidence() needs draws of shape (draws, chains, d) or (n, d), got "
                         f"the shape {np.shape(draws)}")
    return draws


def _target_of(result, target, log_likelihood, priors, vectorized):
    if target is not None:
        if not isinstance(target, _core.ProbabilityWeightFunction):
            raise TypeError("ERROR: estimate_log_evidence(target=...) takes a ProbabilityWeightFunction (a "
                            "posterior such as PosteriorFromModel or JointPosteriorFromModel)")
        if log_likelihood is not None or priors is not None:
            raise ValueError("ERROR: estimate_log_evidence() takes target= or log_likelihood= with priors=, "
                             "not both")
        return target
    if log_likelihood is not None or priors is not None:
        if log_likelihood is None or priors is None:
            raise ValueError("ERROR: estimate_log_evidence() needs log_likelihood= and priors= together")
        prior = priors if isinstance(priors, _priors.Priors) else _priors.Priors(priors)
        log_likelihood = _pool.batch_function(log_likelihood, vectorized, None)
    else:
        prior = getattr(result, "prior", None)
        log_likelihood = getattr(result, "log_likelihood", None)
        if prior is None or log_likelihood is None:
            raise ValueError("ERROR: estimate_log_evidence() needs a normalised prior and the likelihood: give "
                             "the result of zeldream.sample(log_likelihood, priors=[...]), or target= (a "
                             "posterior such as PosteriorFromModel), or log_likelihood= with priors=")
    return _core.CallbackTarget(_priors.PosteriorFunction(log_likelihood, prior), prior.lower, prior.upper,
                                True, 0)


def estimate_log_evidence(result_or_draws, method="bridge", *, target=None, log_likelihood=None, priors=None,
                          vectorized=True, seed=0, num_proposal_draws=None, degrees_of_freedom=math.inf):
    """log Z of a model from its posterior draws; returns a LogEvidence (log_z, se, method).

    result_or_draws: a SampleResult, or draws of shape (draws, chains, d) (or (n, d)) of the
    posterior.
    method: "bridge" (bridge sampling from ordinary draws: the first half of every chain fits a
    multivariate normal, or Student-t with degrees_of_freedom, the second half and
    num_proposal_draws draws of that proposal (default: as many) enter Meng and Wong's optimal
    bridge; seed seeds the proposal's draws; the standard error counts the draws'
    autocorrelation through their ESS), or "stepping_stone" / "thermodynamic" (the result of a
    tempered run, zeldream.sample(..., method="tempered"), whose ladder they reuse).
    The target of the bridge, whose normalisation makes Z meaningful, is, in this order: target=
    (a ProbabilityWeightFunction whose log value is log prior + log likelihood, e.g. a
    PosteriorFromModel or JointPosteriorFromModel); log_likelihood= (a function of (k, d) batches,
    or of one point with vectorized=False) with priors= (frozen scipy.stats distributions or a
    Priors); or the result's own prior and log_likelihood (zeldream.sample(log_likelihood,
    priors=[...]) keeps them).
    Raises ValueError for an unknown method, a tempered method on a result without a ladder, or
    no way to tell the prior from the likelihood; RuntimeError when the estimate fails (see
    estimateLogEvidenceBridge in zeldreamBridgeSampling.hpp)."""
    if method not in METHODS:
        raise ValueError(f"ERROR: estimate_log_evidence() knows the methods {list(METHODS)}, not {method!r}")
    if method in TEMPERED_METHODS:
        if getattr(result_or_draws, "ladder", None) is None:
            made_by = getattr(result_or_draws, "method", None)
            made = f"a result of method {made_by!r}" if made_by is not None else "draws without a ladder"
            raise ValueError(f"ERROR: estimate_log_evidence(method={method!r}) needs the result of a tempered run "
                             "(zeldream.sample(..., method='tempered')), which keeps its ladder of temperatures; "
                             f"this is {made}: use method='bridge'")
        from ._tempered_evidence import tempered_log_evidence

        log_z, se = tempered_log_evidence(result_or_draws, method)
        return LogEvidence(log_z, se, method)
    draws = _draws_of(result_or_draws)
    evidence_target = _target_of(result_or_draws, target, log_likelihood, priors, vectorized)
    if num_proposal_draws is None:
        num_proposal_draws = 0
    elif isinstance(num_proposal_draws, bool) or int(num_proposal_draws) != num_proposal_draws \
            or num_proposal_draws < 1:
        raise ValueError(f"ERROR: num_proposal_draws must be a whole number >= 1, got {num_proposal_draws!r}")
    outcome = _core.estimate_log_evidence_bridge(evidence_target, draws, seed, int(num_proposal_draws),
                                                 float(degrees_of_freedom))
    details = {key: value for key, value in outcome.items() if key not in ("log_z", "se", "method")}
    return LogEvidence(outcome["log_z"], outcome["se"], outcome["method"], details)
