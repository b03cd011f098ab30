"""The Python callbacks: exceptions, kept views, wrong results, the GIL, and keep-alive rules."""

import gc
import threading
import time
import weakref

import numpy as np
import pytest

import zeldream
from conftest import alive_after_collect, standard_gaussian


class Boom(Exception):
    pass


def make_sampler(function, chains=6, d=2, seed=1, vectorized=True):
    sampler = zeldream.Sampler()
    sampler.set_probability_weight_function(zeldream.CallbackTarget(function, [-5.0] * d, [5.0] * d,
                                                                    vectorized))
    sampler.set_num_chains(chains)
    sampler.overwrite_base_uniform(zeldream.SeededUniformSampler(seed))
    sampler.set_correction_all(zeldream.GaussianPDF(0.0, 1e-4))
    return sampler


def test_exception_passes_unchanged_chains_keep_their_state_and_sampling_continues():
    fail = {"now": False}
    raised = Boom("from the log density")

    def log_density(x):
        if fail["now"]:
            raise raised
        return standard_gaussian(x)

    sampler = make_sampler(log_density)
    sampler.collect_samples(5, 3)
    state, values = sampler.get_chain_state(), sampler.get_chain_values()
    fail["now"] = True
    with pytest.raises(Boom) as caught:
        sampler.collect_samples(0, 4)
    assert caught.value is raised
    np.testing.assert_array_equal(sampler.get_chain_state(), state)
    np.testing.assert_array_equal(sampler.get_chain_values(), values)
    fail["now"] = False
    samples = sampler.collect_samples(0, 4)
    assert samples.shape == (4, 6, 2) and np.all(np.abs(samples) <= 5)
    np.testing.assert_allclose(sampler.get_chain_values(), standard_gaussian(sampler.get_chain_state()))


def test_exception_in_sample_and_the_run_continues():
    calls = {"n": 0}

    def log_density(x):
        calls["n"] += 1
        if calls["n"] == 20:
            raise Boom("twentieth call")
        return standard_gaussian(x)

    run = zeldream.Run(log_density, [-5.0] * 2, [5.0] * 2, seed=1)
    with pytest.raises(Boom, match="twentieth call"):
        run.sample(draws=50, burn_in=0, progress=False)
    result = run.sample(draws=50, burn_in=0, progress=False)
    assert result.samples.shape[0] == 50
    np.testing.assert_allclose(result.log_density, standard_gaussian(result.samples), atol=1e-12)


@pytest.mark.parametrize("vectorized", [True, False])
def test_a_callable_may_keep_its_input_and_its_contents_never_change(vectorized):
    kept, copies = [], []

    def log_density(x):
        kept.append(x)
        copies.append(np.array(x))
        return standard_gaussian(x)

    sampler = make_sampler(log_density, vectorized=vectorized)
    sampler.collect_samples(3, 20)
    assert len(kept) > 20
    for array, copy in zip(kept, copies):
        np.testing.assert_array_equal(array, copy)


def test_cyclic_garbage_around_the_input_is_no_error():
    """Patterns whose input array is still referenced by uncollected cycles after the call."""

    def keeps_a_caught_exception(x):
        try:
            raise Boom(x)
        except Boom as err:
            keeps_a_caught_exception.last = err  # the traceback's frame holds x
        return standard_gaussian(x)

    def self_referencing_frame(x):
        holder = {"x": x}
        holder["self"] = holder
        return standard_gaussian(x)

    gc.disable()
    try:
        for function in (keeps_a_caught_exception, self_referencing_frame):
            for vectorized in (True, False):
                sampler = make_sampler(function, vectorized=vectorized)
                assert np.all(np.isfinite(sampler.collect_samples(2, 5)))
    finally:
        gc.enable()


def test_solve_ivp_right_hand_side_closing_over_the_point():
    integrate = pytest.importorskip("scipy.integrate")

    def log_density(theta):
        def rhs(t, y):
            return -theta[0] * y

        solution = integrate.solve_ivp(rhs, (0.0, 1.0), [1.0], t_eval=[1.0], vectorized=False)
        return -0.5 * ((solution.y[0, -1] - np.exp(-1.0)) / 0.05) ** 2

    result = zeldream.sample(log_density, [0.1], [3.0], chains=4, draws=20, burn_in=10, seed=2,
                             vectorized=False, progress=False)
    again = zeldream.sample(log_density, [0.1], [3.0], chains=4, draws=20, burn_in=10, seed=2,
                            vectorized=False, progress=False)
    np.testing.assert_array_equal(result.samples, again.samples)


def test_wrong_results_are_refused():
    cases = [
        (lambda x: np.zeros(x.shape[0] + 1), True, "^ERROR: the log density returned"),
        (lambda x: ["a"] * x.shape[0], True, "^ERROR: the log density must return numbers"),
        (lambda x: "not a number", False, "^ERROR: the log density must return one number"),
    ]
    for function, vectorized, message in cases:
        sampler = zeldream.Sampler()
        target = zeldream.CallbackTarget(function, [-5.0] * 2, [5.0] * 2, vectorized)
        sampler.set_probability_weight_function(target)
        sampler.set_num_chains(6)
        with pytest.raises(RuntimeError, match=message):
            sampler.collect_samples(0, 1)


def test_the_proposals_cannot_be_written():
    def scribble(x):
        x[0, 0] = 0.0
        return standard_gaussian(x)

    with pytest.raises(ValueError, match="read-only"):
        make_sampler(scribble).collect_samples(0, 1)


def test_the_gil_is_released_while_cxx_works():
    # A grid target runs no Python: another Python thread must make progress meanwhile.
    grid = zeldream.make_global_grid(2, 1, 4, rule="clenshaw_curtis", lower=[-3, -3], upper=[3, 3])
    points = grid.get_needed_points()
    grid.load_needed_points(-0.5 * np.sum(points**2, axis=1))
    target = zeldream.LikelihoodZSG(grid, True)
    sampler = zeldream.Sampler()
    sampler.set_probability_weight_function(target)
    sampler.set_num_chains(50)
    ticks = []
    stop = threading.Event()

    def tick():
        while not stop.is_set():
            ticks.append(time.perf_counter())
            time.sleep(0.001)

    thread = threading.Thread(target=tick)
    thread.start()
    try:
        start = time.perf_counter()
        while time.perf_counter() - start < 0.3:
            sampler.collect_samples(0, 2000)
            # Reading inside the loop only: the other thread ticks while we sample.
        ticking = [t for t in ticks if t >= start]
    finally:
        stop.set()
        thread.join()
    assert len(ticking) > 20


@pytest.mark.parametrize("move_class", [zeldream.PlainMove, zeldream.AdaptiveMove, zeldream.ArchiveMove])
def test_the_sampler_keeps_target_source_corrections_and_move_alive(move_class):
    def make():
        sampler = zeldream.Sampler()
        target = zeldream.CallbackTarget(lambda x: standard_gaussian(x), [-5.0] * 2, [5.0] * 2)
        source = zeldream.SeededUniformSampler(3)
        correction = zeldream.GaussianPDF(0.0, 1e-4)
        single = zeldream.GaussianPDF(0.0, 1e-6)
        move = move_class()
        sampler.set_probability_weight_function(target)
        sampler.set_num_chains(5)
        sampler.overwrite_base_uniform(source)
        sampler.set_correction_all(correction)
        sampler.set_correction(1, single)
        sampler.set_move(move)
        return sampler, [weakref.ref(o) for o in (target, source, correction, single, move)]

    sampler, refs = alive_after_collect(make)
    samples = sampler.collect_samples(10, 10)
    assert np.all(np.isfinite(samples))
    assert sampler.get_move().get_name() == move_class().get_name()
    del sampler
    gc.collect()
    assert all(r() is None for r in refs)


def test_the_posterior_keeps_model_likelihood_priors_and_data_alive():
    def make():
        model = zeldream.Model(lambda x: np.column_stack([x[:, 0] + x[:, 1]]), 2, 1)
        likelihood = zeldream.GaussianLikelihood(1, "scalar", [1.0], [0.5])
        priors = [zeldream.UniformPDF(-2.0, 2.0), zeldream.GaussianPDF(0.0, 1.0)]
        posterior = zeldream.PosteriorFromModel(model)
        posterior.set_likelihood(likelihood)
        for j, prior in enumerate(priors):
            posterior.overwrite_pdf(j, prior)
        data = np.array([1.0, 2.0])
        posterior.set_data(data)
        data[:] = -1.0  # the posterior holds its own copy
        return posterior, [weakref.ref(o) for o in (model, likelihood, *priors)]

    posterior, refs = alive_after_collect(make)
    x = np.array([[0.2, 0.1], [1.0, -0.5]])
    log_priors = -np.log(4.0) - 0.5 * np.log(2 * np.pi) - 0.5 * x[:, 1] ** 2
    expected = -(0.5 - x.sum(axis=1)) ** 2 + 0.25 + log_priors
    np.testing.assert_allclose(posterior.evaluate(x), expected, rtol=1e-12)
    sampler = zeldream.Sampler()
    sampler.set_probability_weight_function(posterior)
    posterior_ref = weakref.ref(posterior)
    del posterior
    gc.collect()
    assert posterior_ref() is not None
    sampler.set_num_chains(6)
    assert np.all(np.isfinite(sampler.collect_samples(5, 5)))
    del sampler
    gc.collect()
    assert posterior_ref() is None and all(r() is None for r in refs)


def test_grid_targets_keep_their_grid_and_priors_alive():
    def make():
        grid = zeldream.make_global_grid(1, 1, 3, lower=[-1.0], upper=[1.0])
        grid.load_needed_points(np.zeros(grid.get_num_needed()))
        target = zeldream.LikelihoodZSG(grid, True)
        prior = zeldream.UniformPDF(-0.5, 0.5)
        target.set_pdf(0, prior)
        posterior = zeldream.PosteriorFromModel(grid)
        return (target, posterior), [weakref.ref(grid), weakref.ref(prior)]

    (target, posterior), refs = alive_after_collect(make)
    np.testing.assert_allclose(target.evaluate([[0.1], [0.2]]), [0.0, 0.0], atol=1e-12)
    assert target.get_domain_bounds()[2][0] == -0.5
    del target, posterior
    gc.collect()
    assert all(r() is None for r in refs)


def test_a_callback_cannot_reenter_its_sampler():
    holder = {}

    def log_density(x):
        holder["sampler"].set_num_chains(50)  # would reallocate what the running transition uses
        return standard_gaussian(x)

    sampler = make_sampler(log_density)
    holder["sampler"] = sampler
    with pytest.raises(RuntimeError, match="^ERROR: the sampler is already running"):
        sampler.collect_samples(0, 2)
    assert sampler.get_num_chains() == 6
    holder["sampler"] = zeldream.Sampler()  # another sampler is fine to use
    assert sampler.collect_samples(0, 2).shape == (2, 6, 2)


def test_cycles_through_callbacks_are_collected():
    """A user object holding a sampler whose log density (or model) is one of its own methods is
    a reference cycle through C++; the collector must see it and free everything."""

    class Study:
        def __init__(self):
            self.run = zeldream.Run(self.log_density, [-3.0] * 2, [3.0] * 2, chains=5, seed=1)
            self.posterior = zeldream.PosteriorFromModel(zeldream.Model(self.model, 2, 2))
            self.posterior.set_likelihood(zeldream.GaussianLikelihood(2, "scalar", [1.0], [0.0, 0.0]))
            self.posterior.overwrite_pdf(0, zeldream.UniformPDF(-1.0, 1.0))
            self.posterior.overwrite_pdf(1, zeldream.UniformPDF(-1.0, 1.0))
            self.sampler = zeldream.Sampler()
            self.sampler.set_probability_weight_function(self.posterior)

        def log_density(self, x):
            return standard_gaussian(x)

        def model(self, x):
            return x.copy()

    study = Study()
    assert study.run.sample(draws=5, burn_in=5, progress=False).samples.shape == (5, 5, 2)
    study.sampler.set_num_chains(4)
    assert study.sampler.collect_samples(2, 2).shape == (2, 4, 2)
    held = (study, study.run.sampler, study.run.target, study.posterior, study.sampler)
    refs = [weakref.ref(o) for o in held]
    del held
    del study
    gc.collect()
    assert all(r() is None for r in refs)


def test_replaced_objects_are_released():
    sampler = zeldream.Sampler()
    first = zeldream.CallbackTarget(standard_gaussian, [-1.0], [1.0])
    first_ref = weakref.ref(first)
    sampler.set_probability_weight_function(first)
    correction = zeldream.GaussianPDF(0.0, 1e-4)
    correction_ref = weakref.ref(correction)
    sampler.set_correction_all(correction)
    del first, correction
    gc.collect()
    assert first_ref() is not None and correction_ref() is not None
    sampler.set_probability_weight_function(zeldream.CallbackTarget(standard_gaussian, [-1.0], [1.0]))
    gc.collect()
    # A new target clears the corrections, and neither is pointed to any more.
    assert first_ref() is None and correction_ref() is None
    with pytest.raises(ValueError, match="^ERROR:"):
        sampler.overwrite_base_uniform(None)


def test_collections_at_any_moment_of_an_objects_life():
    # A collection after every allocation visits objects while pybind11 builds and destroys them.
    threshold = gc.get_threshold()
    gc.set_threshold(1, 1, 1)
    try:
        for seed in range(30):
            class Study:
                def __init__(self):
                    self.run = zeldream.Run(self.log_density, [-1.0] * 2, [1.0] * 2, chains=4, seed=seed)
                    self.model = zeldream.Model(self.log_density, 2, 1)

                def log_density(self, x):
                    return -(x * x).sum(axis=1)

            Study().run.sample(draws=3, burn_in=3, progress=False)
    finally:
        gc.set_threshold(*threshold)
    gc.collect()
