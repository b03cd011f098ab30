"""Convergence diagnostics of (draws, chains, d) sample arrays, computed by the C++ library.

Each function returns one value per coordinate. ``rhat`` is the larger of the rank-normalised
split R-hat and its folded form (keep sampling while it is 1.01 or more); ``ess_bulk`` and
``ess_tail`` are effective sample sizes summed over chains; ``ess_mean`` is the ESS of the mean
without rank normalisation, the one a mean's Monte Carlo error sd / sqrt(ess_mean) needs (rank
normalisation hides the rare long excursions of heavy-tailed draws and overstates that precision). The ``*_reliable`` forms return
``(values, reliable)``, where ``reliable`` is False for values that rest on too little
information (short or constant chains).
"""

import numpy as np

from . import _core

split_rhat_reliable = _core.split_rhat
folded_split_rhat_reliable = _core.folded_split_rhat
ess_bulk_reliable = _core.ess_bulk
ess_tail_reliable = _core.ess_tail
ess_mean_reliable = _core.ess_mean
autocorrelation_time_reliable = _core.autocorrelation_time
acceptance_rate_reliable = _core.acceptance_rate


def rhat_reliable(samples):
    """max(split R-hat, folded split R-hat) per coordinate, and where both are reliable."""
    split, split_ok = _core.split_rhat(samples)
    folded, folded_ok = _core.folded_split_rhat(samples)
    # fmax would hide a NaN of one form behind the other; a NaN must stay visible.
    values = np.where(np.isnan(split) | np.isnan(folded), np.nan, np.maximum(split, folded))
    return values, split_ok & folded_ok


def rhat(samples):
    return rhat_reliable(samples)[0]


def ess_bulk(samples):
    return _core.ess_bulk(samples)[0]


def ess_mean(samples):
    return _core.ess_mean(samples)[0]


def ess_tail(samples):
    return _core.ess_tail(samples)[0]


def autocorrelation_time(samples):
    return _core.autocorrelation_time(samples)[0]
