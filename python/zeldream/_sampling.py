"""sample(): the one call for the common job, the Run it is made of, and its SampleResult."""

import math
import os
import secrets
import time
import warnings

import numpy as np

from . import _core
from . import _files
from . import _results
from . import _pool
from . import _priors
from . import _tempered_evidence
from . import diagnostics as _diagnostics
from ._progress import Progress

# method=None, the default: choose_mode(d)'s mode (and chains, unless given).
DEFAULT_METHOD = None
# Moves that draw starting points of their own from the target (their archive's first points).
_DRAWS_STARTING_POINTS = ("archive", "multitry")
# Archive points per dimension a move draws at its start unless its settings say otherwise.
_ARCHIVE_POINTS_PER_DIMENSION = 10

# Streams of the run's seeded generator (disjoint by construction).
_SAMPLER_STREAM, _START_STREAM, _CORRECTION_STREAM = 0, 1, 2
# The automatic correction: a uniform kick of this fraction of each coordinate's scale.
_AUTO_CORRECTION_FRACTION = 1e-3
# A chunk of transitions lasts about this long with progress shown (a few updates a second) and
# this long without (chunks only bound memory and the time to notice Ctrl-C then).
_CHUNK_SECONDS_SHOWN, _CHUNK_SECONDS_HIDDEN = 0.2, 2.0
# A chunk's collected transitions hold at most this many doubles.
_CHUNK_MAX_VALUES = 1 << 23
# From one chunk to the next the size grows at most this much, so one fast chunk cannot make
# the next one long.
_CHUNK_MAX_GROWTH = 4
_MIN_CHAINS = 3
# Most chains a run takes: far beyond what DREAM's population needs, and it keeps one state of
# chains x d doubles (and its proposals) well inside memory.
MAX_CHAINS = 1 << 20
# Dimensions a target can have (the C++ core counts them in an int).
_MAX_DIMENSIONS = (1 << 31) - 1
# Transitions between the checkpoints of a sample file.
_FILE_CHECKPOINT_INTERVAL = 100
# Progress reports per batch of sample_until_converged() (each one is a call into Python).
_PROGRESS_REPORTS_PER_BATCH = 20


def _physical_memory_bytes():
    """The machine's physical memory, or None where the platform does not say."""
    try:
        return os.sysconf("SC_PHYS_PAGES") * os.sysconf("SC_PAGE_SIZE")
    except (AttributeError, OSError, ValueError):
        return None


def _require_fits_memory(num_doubles, what):
    """Refuses an allocation of num_doubles doubles that the machine's memory cannot hold,
    before anything is allocated."""
    memory = _physical_memory_bytes()
    if memory is not None and num_doubles * 8 > memory:
        raise MemoryError(f"ERROR: {what} would need {num_doubles * 8 / 2**30:.1f} GiB, more than the "
                          f"{memory / 2**30:.1f} GiB of memory of this machine")


def _positive_int(value, name, minimum):
    if isinstance(value, bool) or int(value) != value or value < minimum:
        raise ValueError(f"ERROR: {name} must be a whole number >= {minimum}, got {value!r}")
    return int(value)


def _make_move(method):
    if isinstance(method, _core.DREAMMove):
        return method
    try:
        return _core.moves[method]()
    except KeyError:
        raise ValueError(f"ERROR: unknown method '{method}', choose from {sorted(_core.moves)}") from None


def choose_mode(d, chains=None):
    """(mode name, number of chains) for a target of d dimensions when the caller does not
    choose: the archive move, 10 chains up to 100 dimensions and 3 above. With chains (the
    caller's count, >= 3): the archive move up to max(10, d) chains, else the adaptive move,
    and that count (see "Choosing a sampling mode"). ValueError for d < 1, chains < 3 or more
    than MAX_CHAINS, or either not a whole number."""
    d = _positive_int(d, "d", 1)
    if d > _MAX_DIMENSIONS:
        raise ValueError(f"ERROR: d must be at most {_MAX_DIMENSIONS}, got {d}")
    if chains is not None:
        chains = _positive_int(chains, "chains", _MIN_CHAINS)
        if chains > MAX_CHAINS:
            raise ValueError(f"ERROR: chains must be at most {MAX_CHAINS}, got {chains}")
    return tuple(_core.choose_mode(d, chains))


def _settings_value(move, key):
    for item in move.get_settings().split():
        name, _, value = item.partition("=")
        if name == key:
            return value
    return None


class SampleResult:
    """The outcome of a sampling call.

    samples: (draws, chains, d); log_density: (draws, chains); acceptance: (chains,) accepted
    fraction of the collected transitions; rhat, ess_bulk, ess_mean, ess_tail: (d,) (see
    zeldream.diagnostics, computed on first use), with rhat_reliable, ess_bulk_reliable,
    ess_tail_reliable flags; names:
    one per parameter; method, settings, seed, burn_in, thin: how the draws were made;
    choice: None when the caller gave the method, else a line saying how the method (and the
    chain count) were chosen from d. A tempered run holds the beta = 1 chains only and keeps
    its rungs in ladder (a Ladder; None for other runs)."""

    def __init__(self, samples, log_density, acceptance, names, method, settings, seed, burn_in, thin):
        self.samples = samples
        self.log_density = log_density
        self.acceptance = acceptance
        # NaN log densities met (and rejected) by the run; None where not counted (sample files).
        self.num_nan = None
        self.names = list(names)
        self.method = method
        self.settings = settings
        self.seed = seed
        self.burn_in = burn_in
        self.thin = thin
        self._diagnostics = {}

    # With priors=: the Priors (normalised, log_density) and the log-likelihood as a function of
    # (k, d) batches, so that the two parts of the log density can be told apart.
    prior = None
    log_likelihood = None
    ladder = None
    choice = None

    def _diagnostic(self, name, compute):
        # Computed on first use: on long runs the rank normalisation costs more than sampling.
        if name not in self._diagnostics:
            self._diagnostics[name] = compute(self.samples)
        return self._diagnostics[name]

    rhat = property(lambda self: self._diagnostic("rhat", _diagnostics.rhat_reliable)[0])
    rhat_reliable = property(lambda self: self._diagnostic("rhat", _diagnostics.rhat_reliable)[1])
    ess_bulk = property(lambda self: self._diagnostic("ess_bulk", _core.ess_bulk)[0])
    ess_bulk_reliable = property(lambda self: self._diagnostic("ess_bulk", _core.ess_bulk)[1])
    ess_mean = property(lambda self: self._diagnostic("ess_mean", _core.ess_mean)[0])
    ess_tail = property(lambda self: self._diagnostic("ess_tail", _core.ess_tail)[0])
    ess_tail_reliable = property(lambda self: self._diagnostic("ess_tail", _core.ess_tail)[1])

    @property
    def num_draws(self):
        return self.samples.shape[0]

    @property
    def num_chains(self):
        return self.samples.shape[1]

    @property
    def num_dimensions(self):
        return self.samples.shape[2]

    def flat(self):
        """All draws of all chains as a (draws * chains, d) array."""
        return self.samples.reshape(-1, self.num_dimensions)

    def summary_table(self):
        """One row per parameter: mean, sd, 5 % and 95 % quantiles, MCSE of the mean
        (sd / sqrt(ess_mean)), bulk and tail ESS, R-hat. A '*' marks a diagnostic that rests on
        too little information."""
        flat = self.flat()
        mean = flat.mean(axis=0)
        sd = flat.std(axis=0, ddof=1) if flat.shape[0] > 1 else np.full(self.num_dimensions, np.nan)
        q05, q95 = np.quantile(flat, [0.05, 0.95], axis=0) if flat.size else (mean, mean)
        with np.errstate(divide="ignore", invalid="ignore"):
            mcse = sd / np.sqrt(self.ess_mean)
        width = max([9] + [len(n) for n in self.names])
        header = (f"{'parameter':<{width}} {'mean':>11} {'sd':>11} {'5%':>11} {'95%':>11} {'mcse_mean':>11}"
                  f" {'ess_bulk':>9} {'ess_tail':>9} {'r_hat':>7}")
        lines = [header, "-" * len(header)]
        mark = lambda ok: " " if ok else "*"
        for j, name in enumerate(self.names):
            lines.append(
                f"{name:<{width}} {mean[j]:>11.4g} {sd[j]:>11.4g} {q05[j]:>11.4g} {q95[j]:>11.4g}"
                f" {mcse[j]:>11.3g}"
                f" {self.ess_bulk[j]:>8.0f}{mark(self.ess_bulk_reliable[j])}"
                f"{self.ess_tail[j]:>8.0f}{mark(self.ess_tail_reliable[j])}"
                f"{self.rhat[j]:>6.3f}{mark(self.rhat_reliable[j])}")
        lines.append(f"{self.num_draws} draws x {self.num_chains} chains (thin {self.thin},"
                     f" burn-in {self.burn_in}), method {self.method},"
                     f" mean acceptance {np.mean(self.acceptance):.3f}")
        if self.choice is not None:
            lines.append(self.choice)
        if not (self.ess_bulk_reliable.all() and self.ess_tail_reliable.all() and self.rhat_reliable.all()):
            lines.append("* unreliable: too few draws for this diagnostic")
        return "\n".join(lines)

    def summary(self):
        """A pandas DataFrame, one row per parameter: mean, sd, 5 %, 50 % and 95 % quantiles,
        mcse_mean, ess_bulk, ess_tail, r_hat and flag (R-hat > 1.01, an ESS < 400, or a
        diagnostic resting on too little information); print() shows it as a table. Needs pandas;
        summary_table() is the same as plain text without it."""
        return _results.summary_frame(self)

    def to_xarray(self):
        """The draws as an xarray Dataset: one variable per parameter name, dims (chain, draw)."""
        return _results.posterior_dataset(self)

    def to_netcdf(self, path):
        """Writes the groups posterior (as to_xarray()) and sample_stats (lp: log density per
        draw; acceptance_rate per chain) to a netCDF-4 file, the layout ArviZ reads with
        arviz.from_netcdf(path). Needs xarray and netCDF4. Returns path."""
        return _results.write_netcdf(self, path)

    def __repr__(self):
        worst = np.nanmax(self.rhat) if self.rhat.size else float("nan")
        return (f"SampleResult(draws={self.num_draws}, chains={self.num_chains}, d={self.num_dimensions},"
                f" method={self.method!r}, max_rhat={worst:.3f})")


class Run:
    """A sampler set up for a target, whose chains continue from one sample() call to the next.

    log_density: a function of a (k, d) float64 array returning k log densities (vectorized=True;
    each call gets a new read-only array, which the function may keep) or of one
    (d,) point returning a number (vectorized=False); or a ProbabilityWeightFunction such as a
    PosteriorFromModel, whose bounds are then used (lower and upper stay None). A Python
    exception raised by it propagates unchanged; the chains stay at their last accepted state
    and the next sample() call continues from there.
    lower, upper: the box of the chains (-inf/inf for an open side); proposals outside it are
    rejected without calling log_density.
    chains: number of chains (default: choose_mode(d)'s without method; with one max(10, 2 d),
    a tempered move's rungs times max(5, d); at least 3 and at most MAX_CHAINS = 2**20;
    ValueError past it, MemoryError when the chains or the draws asked for would not fit the
    machine's memory, both before anything is allocated).
    seed: seeds every random draw the run makes (partner picks, acceptance draws, starting
    points, automatic corrections); None picks one at random (kept as .seed).
    method: a sampling mode name from zeldream.moves, or a DREAMMove. Without it (None,
    DEFAULT_METHOD) the run takes choose_mode(d)'s mode and chain count (the archive move), or,
    when chains or initial gives the count, choose_mode(d, chains)'s mode (the archive move up to
    max(10, d) chains, the adaptive move above); .choice (and the results') says what was
    chosen, None when method was given. An archive move in a box with open sides starts its archive from prior
    draws (with priors) or from the starting points, in turn (without), where a finite box gives
    uniform draws.
    initial: (chains, d) starting points; default uniform in the box (which must then be finite).
    corrections: the kick added to every proposed coordinate: "auto" (uniform on +-1e-3 times the
    box width, or times the starting points' spread where the box is open), None (no kick), a
    number or d numbers (standard deviations of Gaussian kicks), or a BasePDF or d BasePDFs / None
    (used as given, with their own uniform sources).
    names: one name per parameter (default x0, x1, ...).
    priors: one frozen continuous scipy.stats distribution per parameter, or a dict of them by
    parameter name (the default names then); log_density is then the
    log-likelihood, the target adds the priors' log densities, the box is their supports (leave
    lower and upper out) and starting points are prior draws (through the quantile functions, from
    the run's seed). Where the log prior is -inf the log-likelihood is not called.
    pool: an object with map(function, iterable) (multiprocessing.Pool, a concurrent.futures
    executor, mpi4py.futures.MPIPoolExecutor, a dask.distributed client or its executor); the
    log density is then point-wise and each transition's points go out in one map call; the draws
    are those of the serial run. vectorized defaults to True without a pool, False with one.
    on_nan: "reject" (default: a NaN log density rejects the proposal and is counted in the
    result's num_nan) or "raise" (RuntimeError naming the chain and the point; the chains stay
    at their last accepted state). A log density of +inf always raises so."""

    def __init__(self, log_density, lower=None, upper=None, *, chains=None, seed=None, method=None,
                 initial=None, corrections="auto", vectorized=None, names=None, priors=None, pool=None,
                 on_nan="reject"):
        if on_nan not in ("reject", "raise"):
            raise ValueError(f"ERROR: on_nan is 'reject' or 'raise', not {on_nan!r}")
        self.seed = secrets.randbits(64) if seed is None else _core.checked_seed(seed)
        # A sample file is checked against the seed only when one was given: seed=None resumes
        # a file whatever seed made it.
        self._seed_given = seed is not None
        root = _core.SeededUniformSampler(self.seed)
        self._source = root.make_stream(_SAMPLER_STREAM)
        self._start_source = root.make_stream(_START_STREAM)
        self._correction_source = root.make_stream(_CORRECTION_STREAM)

        if vectorized is None:
            vectorized = pool is None
        elif vectorized and pool is not None:
            raise ValueError("ERROR: a pool evaluates one point per call; leave vectorized out or give "
                             "vectorized=False")
        self.prior = self.log_likelihood = None
        if priors is not None or pool is not None:
            if isinstance(log_density, _core.ProbabilityWeightFunction):
                raise ValueError("ERROR: priors and pool take a Python log density, not a "
                                 "ProbabilityWeightFunction")
            batch = _pool.batch_function(log_density, vectorized, pool)
            if priors is not None:
                if lower is not None or upper is not None:
                    raise ValueError("ERROR: with priors the box is their supports; leave lower and upper "
                                     "out")
                self.prior = _priors.Priors(priors)
                if names is None:
                    names = self.prior.names
                lower, upper = self.prior.lower, self.prior.upper
                self.log_likelihood = _pool.batch_function(log_density, vectorized, None)
                batch = _priors.PosteriorFunction(batch, self.prior)
            log_density, vectorized = batch, True

        if isinstance(log_density, _core.ProbabilityWeightFunction):
            if lower is not None or upper is not None:
                raise ValueError("ERROR: a ProbabilityWeightFunction brings its own bounds; leave lower and "
                                 "upper out")
            self.target = log_density
            lower_flags, upper_flags, low, high = self.target.get_domain_bounds()
            lower = np.where(lower_flags, low, -np.inf)
            upper = np.where(upper_flags, high, np.inf)
        else:
            if lower is None or upper is None:
                raise ValueError("ERROR: sample() needs lower and upper bounds for a log density function")
            lower = np.atleast_1d(np.asarray(lower, dtype=np.float64))
            upper = np.atleast_1d(np.asarray(upper, dtype=np.float64))
            if lower.ndim != 1 or lower.shape != upper.shape:
                raise ValueError("ERROR: lower and upper must be two sequences of d bounds")
            self.target = _core.CallbackTarget(log_density, lower, upper, vectorized, self.seed)
        self.lower, self.upper = lower, upper
        d = self.target.get_num_dimensions()

        if initial is not None:
            initial = np.array(initial, dtype=np.float64)
            if initial.ndim != 2 or initial.shape[1] != d:
                raise ValueError(f"ERROR: initial must have shape (chains, {d})")
            if chains is None:
                chains = initial.shape[0]
        self.choice = None
        if method is None:
            method, chains, self.choice = self._choose_method(d, chains)
        move = _make_move(method)
        if chains is None:
            # A tempered move splits the chains into rungs: the usual count in each.
            rungs = move.rungs if isinstance(move, _core.TemperedMove) else 1
            chains = rungs * max(10, 2 * d) if rungs == 1 else rungs * max(5, d)
        chains = _positive_int(chains, "chains", _MIN_CHAINS)
        if chains > MAX_CHAINS:
            raise ValueError(f"ERROR: chains must be at most {MAX_CHAINS}, got {chains}")
        # The state, the proposals and their values; an archive move's first points (10 d of d
        # coordinates unless set, which grows as d squared) and the draws they start from besides.
        needed = 4 * chains * (d + 1)
        if isinstance(move, _core.ArchiveMove):
            needed += 2 * (move.initial_archive_size or _ARCHIVE_POINTS_PER_DIMENSION * d) * d
        _require_fits_memory(needed, f"{chains} chains of {d} dimensions with the move's state")
        if initial is None:
            initial = self._draw_initial(chains, d)
        elif initial.shape[0] != chains:
            raise ValueError(f"ERROR: initial has {initial.shape[0]} rows for {chains} chains")

        self.names = [f"x{j}" for j in range(d)] if names is None else [str(n) for n in names]
        if len(self.names) != d:
            raise ValueError(f"ERROR: names needs {d} entries")

        self.sampler = _core.Sampler()
        self.sampler.set_probability_weight_function(self.target)
        self.sampler.overwrite_base_uniform(self._source)
        self.move = move
        if isinstance(move, _core.TemperedMove) and self.prior is not None:
            # Tempered on the likelihood only: the move reads the prior part from the priors.
            self._prior_parts = _core.PriorParts(self.prior.log_density, d)
            move.set_prior_parts(self._prior_parts)
        self.sampler.set_move(self.move)
        self._give_starting_points(d, initial)
        self.sampler.set_chain_state(initial)
        self.sampler.set_raise_on_nan(on_nan == "raise")
        self._set_corrections(corrections, initial)

    @staticmethod
    def _choose_method(d, chains):
        """(method, chains, choice line) for a run whose caller gave no method."""
        if chains is not None:
            mode, chains = choose_mode(d, chains)
            return mode, chains, f"method {mode} chosen for d = {d} and the {chains} chains given " \
                                 "(choose_mode)"
        mode, chains = choose_mode(d)
        return mode, chains, f"method {mode} and {chains} chains chosen for d = {d} (choose_mode)"

    def _give_starting_points(self, d, initial):
        """A move that draws its archive's first points from the target gets them from the run's
        start stream where the target's own draws would not be seeded (a posterior's priors: points
        uniform in its box) or cannot be made (a callback over a box with open sides: prior draws
        with priors, else the chains' starting points in turn)."""
        finite = np.all(np.isfinite(self.lower)) and np.all(np.isfinite(self.upper))
        if self.move.get_name() not in _DRAWS_STARTING_POINTS:
            return
        if not isinstance(self.target, _core.CallbackTarget):
            # Its own draws (a posterior's priors) are not seeded: the run's start stream instead.
            if finite or self.prior is not None:
                self.move.set_initial_archive(self._draw_initial(self._initial_archive_size(d), d))
            return
        if finite:
            return
        if self.prior is None:
            # A start outside the box is left to the collection, whose refusal names the chain.
            if np.all((initial >= self.lower) & (initial <= self.upper)):
                self.target.set_starting_points(initial)
            return
        self.target.set_starting_points(self._draw_initial(self._initial_archive_size(d), d))

    def _initial_archive_size(self, d):
        size = _settings_value(self.move, "initial_archive")
        return int(size) if size not in (None, "0") else _ARCHIVE_POINTS_PER_DIMENSION * d

    def _draw_initial(self, chains, d):
        if self.prior is not None:
            return self.prior.from_uniform(self._start_source.sample(chains * d).reshape(chains, d))
        if np.all(np.isfinite(self.lower)) and np.all(np.isfinite(self.upper)):
            u = self._start_source.sample(chains * d).reshape(chains, d)
            return self.lower + u * (self.upper - self.lower)
        if not isinstance(self.target, _core.CallbackTarget):
            # Open sides: the target's own starting points (a posterior draws from its priors).
            return np.array([self.target.get_initial_sample() for _ in range(chains)])
        raise ValueError("ERROR: starting points can be drawn only inside finite bounds; give initial=")

    def _set_corrections(self, corrections, initial):
        d = self.target.get_num_dimensions()
        if corrections is None:
            return
        if isinstance(corrections, str):
            if corrections != "auto":
                raise ValueError("ERROR: corrections takes 'auto', None, standard deviations or "
                                 "distributions")
            # A uniform kick does the Gaussian's job (symmetric, small, keeps chains that meet
            # from moving in lockstep) at the price of one uniform draw instead of Box-Muller.
            width = self.upper - self.lower
            spread = initial.std(axis=0)
            scale = np.where(np.isfinite(width), width, np.where(spread > 0, spread, 1.0))
            corrections = []
            for half_width in _AUTO_CORRECTION_FRACTION * scale:
                kick = _core.UniformPDF(-half_width, half_width) if half_width > 0 else None
                if kick is not None:
                    kick.overwrite_base_uniform(self._correction_source)
                corrections.append(kick)
        if isinstance(corrections, _core.BasePDF):
            corrections = [corrections] * d
        try:
            items = list(np.broadcast_to(np.asarray(corrections, dtype=object), (d,)))
        except ValueError:
            raise ValueError(f"ERROR: corrections needs 1 or {d} entries") from None
        self.corrections = []
        for j, item in enumerate(items):
            if item is not None and not isinstance(item, _core.BasePDF):
                sd = float(item)
                if not (sd >= 0 and math.isfinite(sd)):
                    raise ValueError("ERROR: a correction's standard deviation must be finite and >= 0")
                item = _core.GaussianPDF(0.0, sd * sd) if sd > 0 else None
                if item is not None:
                    # Both halves of each Box-Muller pair are used; a sample file's checkpoint
                    # keeps the pending one, so runs with and without a file draw alike.
                    item.overwrite_base_uniform(self._correction_source)
            self.corrections.append(item)
            self.sampler.set_correction(j, item)

    def sample(self, draws=1000, burn_in=1000, thin=1, progress=True, file=None, file_mode="resume"):
        """burn_in discarded transitions, then draws * thin collected ones of which every thin-th
        (the last of each block) is kept. Returns a SampleResult.

        file: a path: the draws go to that HDF5 sample file as they are collected, with a
        checkpoint every 100 transitions, and the result is zeldream.load(file).
        An existing file is resumed from its last checkpoint (chains, sources and move state come
        from it) and sampled until it holds `draws` draws; give the same arguments as the run that
        made it (seed included), then the file ends bit for bit as an uninterrupted run's
        (corrections given as distributions draw from sources of their own, which the file does
        not keep). Needs the package built with HDF5 and thin 1; runs into files from several
        threads take turns (HDF5 is not built thread safe).
        file_mode: "resume" (resume an existing file, start one otherwise) refuses with ValueError
        a file whose seed, bounds, method, settings or chain count differ from this run's, or
        whose checkpoint positions the log density now values otherwise (a changed model),
        naming what differs (the seed only when one was given); "overwrite" replaces an
        existing file."""
        draws = _positive_int(draws, "draws", 1)
        burn_in = _positive_int(burn_in, "burn_in", 0)
        thin = _positive_int(thin, "thin", 1)
        if file_mode not in ("resume", "overwrite"):
            raise ValueError(f"ERROR: file_mode must be 'resume' or 'overwrite', got {file_mode!r}")
        if file is not None:
            return self._sample_to_file(file, draws, burn_in, thin, progress, file_mode)
        n, d = self.sampler.get_num_chains(), self.sampler.get_num_dimensions()
        _require_fits_memory(draws * n * (d + 1), f"{draws} draws of {n} chains of {d} dimensions")
        samples = np.empty((draws, n, d))
        log_density = np.empty((draws, n))
        accepted = np.zeros(n)
        total = burn_in + draws * thin
        report = Progress(progress, total, f"zeldream {self.move.get_name()}")
        seconds = _CHUNK_SECONDS_SHOWN if report.is_shown else _CHUNK_SECONDS_HIDDEN
        most = max(1, _CHUNK_MAX_VALUES // max(1, n * d))
        chunk, done, kept, num_nan = 1, 0, 0, 0
        self._clear_ladder_record()
        # The acceptance shown is that of the chains that hold draws of the target.
        shown = np.asarray(self.move.recorded_chains(n), dtype=bool)
        try:
            while done < total:
                start = time.perf_counter()
                if done < burn_in:
                    length = min(chunk, burn_in - done)
                    self.sampler.collect_samples(length, 0)
                    num_nan += self.sampler.get_num_nan_values()
                    if done + length == burn_in:
                        _warn_zero_density(self.sampler.get_chain_values())
                        _warn_degenerate_fit(self.move)
                else:
                    # Whole thinning blocks per chunk, so the sampler's thinned collection keeps them.
                    count = max(1, min(chunk // thin, draws - kept))
                    length = count * thin
                    if thin == 1:
                        # Straight into the result: no block to allocate and copy.
                        self.sampler.collect_samples(0, count, out=samples[kept:kept + count])
                    else:
                        samples[kept:kept + count] = self.sampler.collect_samples(0, count, thin=thin)
                    log_density[kept:kept + count] = self.sampler.get_pdf_history()
                    accepted += np.rint(self.sampler.get_acceptance_rates() * length)
                    num_nan += self.sampler.get_num_nan_values()
                    kept += count
                done += length
                collected = done - burn_in
                rate = accepted[shown].sum() / (shown.sum() * collected) if collected > 0 else math.nan
                report.update(done, rate)
                per_transition = max(time.perf_counter() - start, 1e-9) / length
                chunk = int(min(most, _CHUNK_MAX_GROWTH * length, max(1.0, seconds / per_transition)))
        finally:
            report.close()
        result = SampleResult(samples, log_density, accepted / (draws * thin), self.names,
                              self.move.get_name(), self.move.get_settings(), self.seed, burn_in, thin)
        result.num_nan = num_nan
        return self._with_parts(result)

    def _clear_ladder_record(self):
        # The result's ladder holds this call's collected transitions.
        if isinstance(self.move, _core.TemperedMove):
            self.move.clear_record()

    def _with_parts(self, result):
        result.prior, result.log_likelihood = self.prior, self.log_likelihood
        result.choice = self.choice
        recorded = np.asarray(self.move.recorded_chains(result.samples.shape[1]), dtype=bool)
        if not recorded.all():
            # Auxiliary chains (a tempered move's hotter rungs) are not draws of the target.
            result.samples = np.ascontiguousarray(result.samples[:, recorded])
            result.log_density = np.ascontiguousarray(np.asarray(result.log_density)[:, recorded])
            result.acceptance = np.asarray(result.acceptance)[recorded]
            result._diagnostics = {}
        if isinstance(self.move, _core.TemperedMove):
            result.ladder = _tempered_evidence.ladder_of(self.move, self.lower, self.upper)
        return result

    def _sample_to_file(self, path, draws, burn_in, thin, progress, file_mode):
        if not _files.HAS_HDF5:
            raise RuntimeError("ERROR: sample(file=...) needs zeldream built with HDF5 (install libhdf5-dev, "
                               "then reinstall); zeldream.load reads sample files with h5py too")
        if thin != 1:
            raise ValueError("ERROR: a sample file stores every collected transition; use thin=1 with file=")
        total = burn_in + draws
        self._clear_ladder_record()
        report = Progress(progress, total, f"zeldream {self.move.get_name()} -> {path}")
        # The file is written in collections of one checkpoint interval (the burn-in first), each
        # reporting its own count: add those of the collections already finished.
        finished = [0]

        def on_progress(done, collection_total, burn_in_transitions, acceptance):
            report.update(min(total, finished[0] + done), acceptance)
            if done == collection_total:
                finished[0] += collection_total

        if report.is_shown:
            self.sampler.set_progress_callback(on_progress, max(1, _FILE_CHECKPOINT_INTERVAL // 10))
        try:
            kept = self.sampler.run_to_file(str(path), burn_in, draws, [self._source, self._correction_source],
                                            names=self.names, checkpoint_interval=_FILE_CHECKPOINT_INTERVAL,
                                            seed=self.seed if self._seed_given else None, file_mode=file_mode,
                                            keep=file_mode == "overwrite" or not os.path.exists(path))[2]
            if finished[0] < total:
                # A resumed run's bar starts where its file was: show it complete.
                report.update(total, math.nan)
        finally:
            if report.is_shown:
                self.sampler.set_progress_callback(None)
            report.close()
        # A run that wrote the whole file kept its draws: no need to read them back.
        result = _files.load(path) if kept is None else _files.result_of(kept)
        result.seed = self.seed
        return self._with_parts(result)

    def sample_until_converged(self, burn_in=1000, batch=500, thin=1, max_transitions=100000, max_rhat=1.01,
                               min_ess=400, progress=True):
        """burn_in discarded transitions, then batches of `batch` collected transitions (every
        thin-th kept) until every parameter has R-hat <= max_rhat and bulk and tail ESS >= min_ess,
        or max_transitions (burn-in included) would be exceeded. The draws are those one
        sample(draws, burn_in, thin) call of the same length would keep. Returns a SampleResult
        with two more attributes: converged (bool) and num_transitions. progress as in sample(),
        with max_transitions as the total."""
        batch = _positive_int(batch, "batch", 1)
        burn_in = _positive_int(burn_in, "burn_in", 0)
        thin = _positive_int(thin, "thin", 1)
        max_transitions = _positive_int(max_transitions, "max_transitions", 1)
        self._clear_ladder_record()
        report = Progress(progress, max_transitions, f"zeldream {self.move.get_name()} until converged")
        # The sampler reports per collection (the burn-in with the first batch, then one per
        # batch): add the transitions of the collections already finished.
        finished = [0]

        def on_progress(done, total, burn_in_transitions, acceptance):
            report.update(finished[0] + done, acceptance)
            if done == total:
                finished[0] += total

        if report.is_shown:
            self.sampler.set_progress_callback(on_progress, max(1, batch // _PROGRESS_REPORTS_PER_BATCH))
        try:
            outcome = self.sampler.run_until_converged(
                num_burn_in=burn_in, batch_transitions=batch, thin=thin, max_transitions=max_transitions,
                max_rhat=float(max_rhat), min_bulk_ess=float(min_ess), min_tail_ess=float(min_ess))
        finally:
            if report.is_shown:
                self.sampler.set_progress_callback(None)
            report.close()
        result = SampleResult(outcome["samples"], outcome["history"], outcome["acceptance"], self.names,
                              self.move.get_name(), self.move.get_settings(), self.seed, burn_in, thin)
        result.converged = outcome["converged"]
        result.num_transitions = outcome["num_transitions"]
        return self._with_parts(result)


def _warn_zero_density(values):
    """Warns when chains are still at zero density (log density -inf) after the burn-in."""
    stuck = int(np.sum(np.isneginf(values)))
    if stuck:
        warnings.warn(f"zeldream: {stuck} of {len(values)} chains are still at zero density (log density "
                      "-inf) after the burn-in; lengthen the burn-in or start them inside the support",
                      RuntimeWarning, stacklevel=3)


def _warn_degenerate_fit(move):
    """Warns when a fitted move ends its burn-in without a usable fit (DREAM proposals only)."""
    if getattr(move, "get_name", lambda: "")() == "fitted" and move.fit_status.startswith("degenerate"):
        warnings.warn("zeldream: the fitted move found no usable fit of the population in burn-in "
                      f"({move.fit_status}); it samples with the adaptive DREAM proposal alone",
                      RuntimeWarning, stacklevel=3)


def sample(log_density, lower=None, upper=None, *, chains=None, draws=1000, burn_in=1000, thin=1, seed=None,
           method=None, initial=None, corrections="auto", progress=True, vectorized=None, names=None,
           file=None, file_mode="resume", priors=None, pool=None, on_nan="reject"):
    """Samples a log density with DREAM in one call; see Run for the arguments and
    Run.sample for draws, burn_in, thin, progress (True: a progress bar with transitions done,
    acceptance so far and the time left, shown in a notebook or a terminal and not in a log file;
    "bar": shown in any case; or a callable progress(done, total, acceptance)), file (an HDF5
    sample file written and resumed) and file_mode ("resume" or "overwrite"). Returns a
    SampleResult."""
    run = Run(log_density, lower, upper, chains=chains, seed=seed, method=method, initial=initial,
              corrections=corrections, vectorized=vectorized, names=names, priors=priors, pool=pool,
              on_nan=on_nan)
    return run.sample(draws=draws, burn_in=burn_in, thin=thin, progress=progress, file=file,
                      file_mode=file_mode)
