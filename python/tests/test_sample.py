"""sample(), Run and SampleResult: shapes, reproducibility, chunking, progress, diagnostics."""

import numpy as np
import pytest

import zeldream
from conftest import mean_within_monte_carlo_error, standard_gaussian

BOX = ([-10.0] * 3, [10.0] * 3)


def test_result_shapes_and_figures_match_the_diagnostics():
    result = zeldream.sample(standard_gaussian, *BOX, chains=12, draws=400, burn_in=300, seed=3,
                             progress=False, names=["a", "b", "c"])
    assert result.samples.shape == (400, 12, 3)
    assert result.log_density.shape == (400, 12)
    assert result.acceptance.shape == (12,)
    for values in (result.rhat, result.ess_bulk, result.ess_tail):
        assert values.shape == (3,)
    np.testing.assert_array_equal(result.ess_bulk, zeldream.diagnostics.ess_bulk(result.samples))
    split = zeldream.diagnostics.split_rhat_reliable(result.samples)[0]
    folded = zeldream.diagnostics.folded_split_rhat_reliable(result.samples)[0]
    np.testing.assert_array_equal(result.rhat, np.maximum(split, folded))
    # The stored log densities are those of the stored points.
    np.testing.assert_allclose(result.log_density, standard_gaussian(result.samples), rtol=0, atol=1e-12)
    assert np.all((result.acceptance > 0) & (result.acceptance < 1))
    assert mean_within_monte_carlo_error(result, 0.0)
    table = result.summary_table()
    rows = table.splitlines()
    assert rows[0].split() == ["parameter", "mean", "sd", "5%", "95%", "mcse_mean", "ess_bulk", "ess_tail",
                               "r_hat"]
    for j, name in enumerate("abc"):
        fields = rows[2 + j].replace("*", " ").split()
        assert fields[0] == name
        assert float(fields[1]) == pytest.approx(result.flat()[:, j].mean(), abs=1e-3)
        assert float(fields[8]) == pytest.approx(result.rhat[j], abs=1e-3)


def test_same_seed_same_draws_and_chunks_do_not_change_them():
    """Chunks, thinning and progress are the binding's: the draws must be exactly those of one
    long C++ collection keeping every thin-th transition."""
    calls = []
    run = zeldream.Run(standard_gaussian, *BOX, chains=6, seed=11)
    result = run.sample(draws=40, burn_in=25, thin=3, progress=lambda *a: calls.append(a))
    again = zeldream.sample(standard_gaussian, *BOX, chains=6, seed=11, draws=40, burn_in=25, thin=3,
                            progress=False)
    np.testing.assert_array_equal(result.samples, again.samples)

    manual = zeldream.Run(standard_gaussian, *BOX, chains=6, seed=11)
    manual.sampler.collect_samples(25, 0)
    block = manual.sampler.collect_samples(0, 120)
    np.testing.assert_array_equal(result.samples, block[2::3])
    np.testing.assert_array_equal(result.log_density, manual.sampler.get_pdf_history()[2::3])
    np.testing.assert_allclose(result.acceptance, manual.sampler.get_acceptance_rates(), rtol=0, atol=1e-12)

    done = [c[0] for c in calls]
    assert done == sorted(done) and done[-1] == 25 + 120 and all(c[1] == 145 for c in calls)
    assert all(np.isnan(c[2]) for c in calls if c[0] <= 25)
    assert calls[-1][2] == pytest.approx(result.acceptance.mean())


def test_a_run_continues_its_chains():
    run = zeldream.Run(standard_gaussian, *BOX, chains=6, seed=2)
    first = run.sample(draws=10, burn_in=0, progress=False)
    second = run.sample(draws=10, burn_in=0, progress=False)
    whole = zeldream.sample(standard_gaussian, *BOX, chains=6, seed=2, draws=20, burn_in=0, progress=False)
    np.testing.assert_array_equal(np.concatenate([first.samples, second.samples]), whole.samples)


def test_vectorized_and_pointwise_calls_agree():
    batch = zeldream.sample(standard_gaussian, *BOX, chains=5, seed=4, draws=30, burn_in=10, progress=False)
    calls = []

    def one_point(x):
        assert x.shape == (3,)
        calls.append(1)
        return float(standard_gaussian(x))

    single = zeldream.sample(one_point, *BOX, chains=5, seed=4, draws=30, burn_in=10, progress=False,
                             vectorized=False)
    np.testing.assert_array_equal(batch.samples, single.samples)
    assert len(calls) > 0


def test_log_density_gets_one_read_only_float64_batch_per_transition():
    shapes = []

    def record(x):
        # owndata True: the function's own copy, never a view of the sampler's memory.
        shapes.append((x.shape, x.dtype, x.flags.writeable, x.flags.c_contiguous, x.flags.owndata))
        return standard_gaussian(x)

    zeldream.sample(record, *BOX, chains=7, seed=1, draws=5, burn_in=0, progress=False, corrections=None)
    # One call for the starting values, then at most one per transition (none when every
    # proposal left the box).
    assert 1 < len(shapes) <= 6
    assert shapes[0] == ((7, 3), np.float64, False, True, True)
    assert all(s[0][1] == 3 and s[0][0] <= 7 for s in shapes)


def test_bad_arguments_are_refused_with_an_error_message():
    cases = [
        dict(chains=2),
        dict(draws=0),
        dict(thin=0),
        dict(burn_in=-1),
        dict(method="no-such-mode"),
        dict(initial=np.zeros((4, 2))),
        dict(names=["only-one"]),
        dict(corrections="sometimes"),
        dict(corrections=[0.1, 0.2]),
        dict(corrections=-1.0),
    ]
    for extra in cases:
        with pytest.raises(ValueError, match="^ERROR:"):
            zeldream.sample(standard_gaussian, *BOX, seed=1, progress=False, **extra)
    with pytest.raises(ValueError, match="^ERROR:"):
        zeldream.sample(standard_gaussian, [0.0, 1.0], [1.0], progress=False)
    with pytest.raises(ValueError, match="^ERROR: starting points"):
        zeldream.sample(standard_gaussian, [-np.inf], [np.inf], progress=False)


def test_huge_sizes_are_refused_before_anything_is_allocated():
    # Each would otherwise ask for tens of GiB (and meet the out-of-memory killer).
    with pytest.raises(ValueError, match=f"^ERROR: chains must be at most {zeldream.MAX_CHAINS}"):
        zeldream.sample(standard_gaussian, *BOX, chains=2**30, progress=False)
    run = zeldream.Run(standard_gaussian, *BOX, chains=zeldream.MAX_CHAINS, seed=1)
    with pytest.raises(MemoryError, match="^ERROR: .* draws of"):
        run.sample(draws=2**40, burn_in=0, progress=False)
    with pytest.raises(MemoryError, match="^ERROR: .* chains of"):
        zeldream.sample(standard_gaussian, [-1.0] * 4096, [1.0] * 4096, chains=zeldream.MAX_CHAINS,
                        progress=False)
    # The archive move's first 10 d points of d coordinates: 256 GB at d = 40000, chosen or named.
    for extra in ({}, {"method": "archive", "chains": 3}):
        with pytest.raises(MemoryError, match="^ERROR: .* chains of 40000 dimensions with the move's state"):
            zeldream.sample(standard_gaussian, [-1.0] * 40000, [1.0] * 40000, progress=False, **extra)


def test_open_box_with_initial_points_and_corrections_forms():
    initial = np.linspace(-1, 1, 8)[:, None] * np.ones((1, 2))
    initial[:, 1] *= -1
    for corrections in ("auto", None, 0.01, [0.01, 0.02], zeldream.GaussianPDF(0.0, 1e-4),
                        [zeldream.GaussianPDF(0.0, 1e-4), None]):
        result = zeldream.sample(standard_gaussian, [-np.inf, -np.inf], [np.inf, np.inf], initial=initial,
                                 seed=5, draws=20, burn_in=20, progress=False, corrections=corrections)
        assert result.samples.shape == (20, 8, 2)
        assert np.all(np.isfinite(result.samples))


def test_without_a_method_the_mode_and_chains_follow_choose_mode():
    assert "plain" in zeldream.moves
    assert zeldream.choose_mode(2) == ("archive", 10) and zeldream.choose_mode(150) == ("archive", 3)
    quick = dict(seed=1, draws=3, burn_in=2, progress=False)
    start = np.linspace(-1.0, 1.0, 14).reshape(7, 2)
    assert zeldream.choose_mode(2, 10) == ("archive", 10) and zeldream.choose_mode(2, 11) == ("adaptive", 11)
    for arguments in [(0,), (2.5,), (2, 2), (2, 10.5), (2, zeldream.MAX_CHAINS + 1), (2 ** 40,)]:
        with pytest.raises(ValueError, match="^ERROR: (d|chains) must be"):
            zeldream.choose_mode(*arguments)
    # (d, arguments, method, chains): neither given, one given, both given.
    cases = [
        (2, {}, *zeldream.choose_mode(2)),
        (150, {}, *zeldream.choose_mode(150)),
        (2, dict(chains=5), "archive", 5),
        (2, dict(chains=12), "adaptive", 12),
        (150, dict(chains=150), "archive", 150),
        (150, dict(chains=151), "adaptive", 151),
        (2, dict(initial=start), "archive", 7),
        (2, dict(method="adaptive"), "adaptive", 10),
        (150, dict(method="adaptive"), "adaptive", 300),
        (150, dict(method=zeldream.PlainMove()), "plain", 300),
        (2, dict(method="tempered"), "tempered", 5),  # the beta = 1 rung of max(5, d) chains
        (2, dict(method="adaptive", chains=5), "adaptive", 5),
    ]
    for d, arguments, method, chains in cases:
        result = zeldream.sample(standard_gaussian, [-5.0] * d, [5.0] * d, **arguments, **quick)
        assert (result.method, result.samples.shape[1]) == (method, chains), (d, arguments)
        assert (result.choice is None) == ("method" in arguments), (d, arguments)
        if "method" not in arguments:
            assert result.choice in result.summary_table().splitlines()
            assert f"d = {d}" in result.choice


def test_every_default_entry_point_runs_the_chosen_mode_and_says_so(tmp_path):
    # The chosen mode and its line reach the results of a pool, of priors in an open box, of a
    # sample file (written and resumed) and of a run until converged, with the draws of the
    # plain in-memory run.
    import concurrent.futures
    st = pytest.importorskip("scipy.stats")
    mode, chains = zeldream.choose_mode(2)
    quick = dict(seed=6, draws=40, burn_in=20, progress=False)
    box = ([-5.0] * 2, [5.0] * 2)
    plain = zeldream.sample(standard_gaussian, *box, **quick)
    with concurrent.futures.ThreadPoolExecutor(2) as pool:
        pooled = zeldream.sample(lambda x: standard_gaussian(x[None])[0], *box, pool=pool, **quick)
    results = {"pool": pooled,
               "priors": zeldream.sample(lambda x: np.zeros(len(x)), priors=[st.norm(), st.expon()], **quick),
               "until converged": zeldream.Run(standard_gaussian, *box, seed=6).sample_until_converged(
                   burn_in=20, batch=20, max_transitions=60, progress=False)}
    np.testing.assert_array_equal(pooled.samples, plain.samples)
    if zeldream.HAS_HDF5:
        path = tmp_path / "chosen.h5"
        results["file"] = zeldream.sample(standard_gaussian, *box, file=path, **quick)
        results["resumed file"] = zeldream.sample(standard_gaussian, *box, file=path,
                                                  **dict(quick, draws=60))
        np.testing.assert_array_equal(results["file"].samples, plain.samples)
    for name, result in results.items():
        assert (result.method, result.num_chains) == (mode, chains), name
        assert result.choice == plain.choice, name
        assert plain.choice == f"method {mode} and {chains} chains chosen for d = 2 (choose_mode)"
        assert result.choice in result.summary_table().splitlines(), name


def test_the_default_run_is_the_chosen_mode_run_bit_for_bit():
    box = ([-5.0] * 3, [5.0] * 3)
    mode, chains = zeldream.choose_mode(3)
    default = zeldream.sample(standard_gaussian, *box, seed=8, draws=60, burn_in=40, progress=False)
    chosen = zeldream.sample(standard_gaussian, *box, seed=8, draws=60, burn_in=40, progress=False,
                             method=mode, chains=chains)
    np.testing.assert_array_equal(default.samples, chosen.samples)
    assert default.settings == chosen.settings and chosen.choice is None


def test_in_an_open_box_the_archive_starts_from_the_starting_points():
    start = np.random.default_rng(2).uniform(-1.0, 1.0, (8, 2))
    run = zeldream.Run(standard_gaussian, [-np.inf] * 2, [np.inf] * 2, initial=start, seed=2)
    assert run.move.get_name() == zeldream.choose_mode(2)[0] and run.sampler.get_num_chains() == 8
    run.sample(draws=1, burn_in=0, progress=False)
    # The initial archive of 10 d points: the 8 starting points in turn.
    np.testing.assert_array_equal(run.move.archive, start[np.arange(20) % 8])
    result = run.sample(draws=3000, burn_in=1000, progress=False)
    assert mean_within_monte_carlo_error(result, 0.0)
    # A start outside a half-open box is refused naming its chain, as with any move.
    outside = np.abs(start)
    outside[2, 0] = -1.0
    with pytest.raises(RuntimeError, match="^ERROR: ZelvarionDREAM::collectSamples\\(\\): chain 2 cannot start"):
        zeldream.sample(standard_gaussian, [0.0] * 2, [np.inf] * 2, initial=outside, draws=5, burn_in=5,
                        progress=False)
    # A finite box keeps its uniform draws (the archive then holds no starting point).
    boxed = zeldream.Run(standard_gaussian, [-5.0] * 2, [5.0] * 2, initial=start, seed=2)
    boxed.sample(draws=1, burn_in=0, progress=False)
    assert not np.isin(boxed.move.archive, start).any()
    with pytest.raises(ValueError, match="^ERROR: CallbackTarget::setStartingPoints\\(\\): needs k >= 1 points"):
        boxed.target.set_starting_points(np.zeros((1, 3)))
    with pytest.raises(ValueError, match="point 1 lies outside the box"):
        boxed.target.set_starting_points([[0.0, 0.0], [0.0, np.nan]])


def test_with_open_priors_the_archive_starts_from_prior_draws():
    st = pytest.importorskip("scipy.stats")
    # Unit Gaussian likelihood around 1 and N(0, 1) priors: the posterior is N(0.5, 0.5).
    def log_likelihood(x):
        return standard_gaussian(x - 1.0)

    run = zeldream.Run(log_likelihood, priors=[st.norm()] * 2, seed=4)
    mode, chains = zeldream.choose_mode(2)
    assert run.move.get_name() == mode
    run.sample(draws=1, burn_in=0, progress=False)
    # The archive's first 10 d points: prior draws from the run's start stream, after the chains'.
    start = zeldream.SeededUniformSampler(4).make_stream(1)
    start.sample(chains * 2)
    expected = run.prior.from_uniform(start.sample(20 * 2).reshape(20, 2))
    np.testing.assert_array_equal(run.move.archive, expected)
    result = run.sample(draws=2000, burn_in=1000, progress=False)
    assert result.choice is not None and mean_within_monte_carlo_error(result, 0.5)


def test_progress_bar_reports_transitions_and_acceptance(capsys):
    zeldream.sample(standard_gaussian, *BOX, seed=1, draws=50, burn_in=50, progress="bar")
    err = capsys.readouterr().err
    assert "100/100" in err and "acceptance" in err


class FakeStream:
    def __init__(self, terminal):
        self.terminal, self.text = terminal, []

    def isatty(self):
        return self.terminal

    def write(self, text):
        self.text.append(text)

    def flush(self):
        pass


@pytest.mark.parametrize("terminal, progress, shown", [
    (True, True, True),     # a terminal: the text bar
    (False, True, False),   # a log file or a pipe: nothing, unless asked
    (False, "bar", True),
    (True, False, False),
])
def test_the_text_bar_shows_where_it_can_be_seen(monkeypatch, terminal, progress, shown):
    stream = FakeStream(terminal)
    monkeypatch.setattr("sys.stderr", stream)
    result = zeldream.sample(standard_gaussian, *BOX, seed=1, draws=30, burn_in=30, progress=progress)
    text = "".join(stream.text)
    assert ("60/60" in text) == shown and ("acceptance" in text) == shown
    quiet = zeldream.sample(standard_gaussian, *BOX, seed=1, draws=30, burn_in=30, progress=False)
    np.testing.assert_array_equal(result.samples, quiet.samples)


def test_a_notebook_gets_the_widget_bar(monkeypatch):
    import sys
    import types

    from zeldream import _progress

    bars = []

    class WidgetBar:
        def __init__(self, **settings):
            self.n, self.settings, self.closed = 0, settings, False
            bars.append(self)

        def update(self, step):
            self.n += step

        def set_postfix_str(self, text, refresh=True):
            self.postfix = text

        def close(self):
            self.closed = True

    monkeypatch.setitem(sys.modules, "tqdm.auto", types.SimpleNamespace(tqdm=WidgetBar))
    monkeypatch.setattr(_progress, "_in_notebook", lambda: True)
    monkeypatch.setattr("sys.stderr", FakeStream(False))  # a kernel's stderr is no terminal
    zeldream.sample(standard_gaussian, *BOX, seed=1, draws=20, burn_in=20, progress=True)
    assert len(bars) == 1 and bars[0].n == 40 and bars[0].settings["total"] == 40 and bars[0].closed
    assert bars[0].postfix.startswith("acceptance")


def test_a_notebook_without_widgets_falls_back_to_text(monkeypatch):
    import sys
    import types

    from zeldream import _progress

    def no_widgets(**settings):
        raise ImportError("IProgress not found")

    monkeypatch.setitem(sys.modules, "tqdm.auto", types.SimpleNamespace(tqdm=no_widgets))
    monkeypatch.setattr(_progress, "_in_notebook", lambda: True)
    stream = FakeStream(False)
    monkeypatch.setattr("sys.stderr", stream)
    zeldream.sample(standard_gaussian, *BOX, seed=1, draws=20, burn_in=20, progress=True)
    assert "40/40" in "".join(stream.text)


def test_a_bad_progress_value_is_refused():
    with pytest.raises(ValueError, match="^ERROR: progress takes"):
        zeldream.sample(standard_gaussian, *BOX, seed=1, draws=5, burn_in=0, progress="loud")


def test_a_posterior_target_brings_its_bounds():
    model = zeldream.Model(lambda x: x.copy(), 2, 2)
    likelihood = zeldream.GaussianLikelihood(2, "scalar", [2.0], [[0.5, -0.5]])
    priors = [zeldream.UniformPDF(-5.0, 5.0), zeldream.UniformPDF(-4.0, 4.0)]
    posterior = zeldream.PosteriorFromModel(model)
    posterior.set_likelihood(likelihood)
    for j, prior in enumerate(priors):
        posterior.overwrite_pdf(j, prior)
    run = zeldream.Run(posterior, seed=1)
    np.testing.assert_array_equal(run.lower, [-5.0, -4.0])
    result = run.sample(draws=300, burn_in=300, progress=False)
    # exp(-(v - m)^2 / c) with c = 2 and flat priors: the posterior is N(data, I).
    assert mean_within_monte_carlo_error(result, [0.5, -0.5])
    with pytest.raises(ValueError, match="^ERROR:"):
        zeldream.Run(posterior, [0, 0], [1, 1])


def test_thinning_longer_than_a_chunk(monkeypatch):
    # Chunks of at most 2 transitions (6 chains x 3 coordinates): every thinning block of 5 spans
    # several chunks.
    monkeypatch.setattr(zeldream._sampling, "_CHUNK_MAX_VALUES", 2 * 6 * 3)
    result = zeldream.Run(standard_gaussian, *BOX, chains=6, seed=8).sample(draws=7, burn_in=3, thin=5,
                                                                          progress=False)
    manual = zeldream.Run(standard_gaussian, *BOX, chains=6, seed=8)
    manual.sampler.collect_samples(3, 0)
    np.testing.assert_array_equal(result.samples, manual.sampler.collect_samples(0, 35)[4::5])
    np.testing.assert_allclose(result.acceptance, manual.sampler.get_acceptance_rates(), rtol=0, atol=1e-12)


@pytest.mark.parametrize("method", [None, "archive", "multitry"])
def test_a_target_with_unseeded_draws_gives_the_same_draws_for_the_same_seed(method, tmp_path):
    # A posterior draws its starting points from priors that are not seeded; the archive's first
    # points come from the run's seed instead, in memory and in a file alike.
    def target():
        grid = zeldream.make_global_grid(2, 1, 4, lower=[-3, -3], upper=[3, 3])
        points = grid.get_needed_points()
        grid.load_needed_points(-0.5 * np.sum(points**2, axis=1))
        return zeldream.LikelihoodZSG(grid, True)

    runs = [zeldream.Run(target(), seed=1, method=method).sample(draws=200, burn_in=50, progress=False)
            for _ in range(2)]
    on_file = zeldream.Run(target(), seed=1, method=method).sample(draws=200, burn_in=50, progress=False,
                                                                   file=str(tmp_path / "run.h5"))
    np.testing.assert_array_equal(runs[0].samples, runs[1].samples)
    np.testing.assert_array_equal(runs[0].samples, on_file.samples)
