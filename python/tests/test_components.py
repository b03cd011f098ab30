"""The low-level classes: uniform sources, distributions, the likelihood, sparse grids, moves."""

import copy

import numpy as np
import pytest

import zeldream


def test_seeded_source_state_round_trips_as_ints_and_bytes():
    source = zeldream.SeededUniformSampler(42)
    source.sample(3)
    words, raw = source.get_state(), source.get_state_bytes()
    assert len(words) == 4 and all(0 <= w < 2**64 for w in words) and len(raw) == 32
    ahead = source.sample(5)
    for state in (words, raw, list(words)):
        other = zeldream.SeededUniformSampler.from_state(state)
        np.testing.assert_array_equal(other.sample(5), ahead)
        source.set_state(state)
        np.testing.assert_array_equal(source.sample(5), ahead)
    assert words[0] == int.from_bytes(raw[:8], "little")
    twin = copy.copy(source)
    assert twin.next() == source.next()
    streams = [source.make_stream(k).sample(4) for k in range(3)]
    assert len({tuple(s) for s in streams}) == 3
    bad_states = [(0, 0, 0, 0), bytes(32), (1, 2, 3), (-1, 0, 0, 0), (2**64, 0, 0, 0), b"short"]
    for state in bad_states:
        with pytest.raises(ValueError, match="^ERROR:"):
            source.set_state(state)
    draws = zeldream.SeededUniformSampler(1).sample(1000)
    assert np.all((draws > 0) & (draws < 1))


DISTRIBUTIONS = [
    # object, scipy-free reference log density, mean, variance
    (lambda: zeldream.UniformPDF(-1.0, 3.0), lambda x: np.full_like(x, -np.log(4.0)), 1.0, 16.0 / 12.0),
    (lambda: zeldream.GaussianPDF(1.0, 4.0),
     lambda x: -0.5 * np.log(8 * np.pi) - (x - 1.0) ** 2 / 8.0, 1.0, 4.0),
    (lambda: zeldream.ExponentialPDF(2.0, 1.0), lambda x: np.log(2.0) - 2.0 * (x - 1.0), 1.5, 0.25),
    (lambda: zeldream.GammaPDF(0.0, 3.0, 2.0), lambda x: np.log(4.0) + 2 * np.log(x) - 2 * x, 1.5, 0.75),
    (lambda: zeldream.BetaPDF(0.0, 1.0, 2.0, 3.0),
     lambda x: np.log(12.0) + np.log(x) + 2 * np.log(1 - x), 0.4, 0.04),
    (lambda: zeldream.TruncatedGaussianPDF(0.0, 1.0, -10.0, 10.0),
     lambda x: -0.5 * np.log(2 * np.pi) - 0.5 * x * x, 0.0, 1.0),
]


@pytest.mark.parametrize("make, reference, mean, variance", DISTRIBUTIONS)
def test_distributions_densities_and_draws(make, reference, mean, variance):
    pdf = make()
    pdf.overwrite_base_uniform(zeldream.SeededUniformSampler(7))
    x = np.array([[0.2, 0.5], [0.7, 0.9]])
    np.testing.assert_allclose(pdf.log_density(x), reference(x), rtol=1e-12, atol=1e-12)
    np.testing.assert_allclose(pdf.density(x), np.exp(reference(x)), rtol=1e-12)
    assert pdf.log_density(0.5) == pytest.approx(float(reference(np.array(0.5))), rel=1e-12)
    n = 20000
    draws = pdf.sample(n)
    assert draws.shape == (n,) and draws.dtype == np.float64
    # Independent draws: the mean's Monte Carlo error is sqrt(variance / n).
    assert abs(draws.mean() - mean) < 5 * np.sqrt(variance / n)
    if pdf.is_bounded_below():
        assert draws.min() >= pdf.get_bound_below()
    if pdf.is_bounded_above():
        assert draws.max() <= pdf.get_bound_above()


def test_draws_follow_the_given_source():
    first, second = zeldream.GaussianPDF(0.0, 1.0), zeldream.GaussianPDF(0.0, 1.0)
    first.overwrite_base_uniform(zeldream.SeededUniformSampler(5))
    second.overwrite_base_uniform(zeldream.SeededUniformSampler(5))
    np.testing.assert_array_equal(first.sample(10), second.sample(10))
    assert first.get_type() == zeldream.TypeDensity.density_gaussian


def test_gaussian_likelihood_forms_and_checked_sizes():
    data = np.array([[1.0, 2.0], [3.0, 0.0]])
    model = np.array([[1.0, 1.0], [2.0, 1.0], [0.0, 0.0]])

    def reference(weights):
        constant = sum((v * v * weights).sum() for v in data)
        return np.array([-sum(((v - m) ** 2 * weights).sum() for v in data) + constant for m in model])

    cases = [("scalar", [0.5], np.array([2.0, 2.0])), ("diagonal", [0.5, 0.25], np.array([2.0, 4.0])),
             ("full", [[0.5, 0.0], [0.0, 0.25]], np.array([2.0, 4.0]))]
    for kind, covariance, weights in cases:
        likelihood = zeldream.GaussianLikelihood(2, kind, covariance, data)
        np.testing.assert_allclose(likelihood.get_likelihood(model), reference(weights), rtol=1e-12)
        np.testing.assert_allclose(likelihood.get_likelihood(model, log_form=False),
                                   np.exp(reference(weights)), rtol=1e-12)
    with pytest.raises(ValueError, match="^ERROR:"):
        zeldream.GaussianLikelihood(2, "diagonal", [1.0], data)
    with pytest.raises(ValueError, match="^ERROR:"):
        zeldream.GaussianLikelihood(2, "full", [1.0, 0.0, 0.0], data)
    with pytest.raises(ValueError, match="^ERROR:"):
        zeldream.GaussianLikelihood(2, "scalar", [1.0], [1.0, 2.0, 3.0])
    with pytest.raises(ValueError, match="^ERROR:"):
        zeldream.GaussianLikelihood(2, "blocky", [1.0], data)
    with pytest.raises(ValueError, match="^ERROR:"):
        zeldream.GaussianLikelihood(2, "scalar", [1.0], data).get_likelihood([1.0, 2.0, 3.0])


@pytest.mark.parametrize("make", [zeldream.make_global_grid, zeldream.make_sequence_grid])
def test_sparse_grids_interpolate_a_polynomial_exactly(make):
    grid = make(2, 2, 4, lower=[0.0, -1.0], upper=[2.0, 3.0])
    points = grid.get_needed_points()
    assert points.shape == (grid.get_num_needed(), 2)
    assert points[:, 0].min() >= 0.0 and points[:, 0].max() <= 2.0

    def f(x):
        return np.column_stack([x[:, 0] ** 2 * x[:, 1], 1.0 + x[:, 1] ** 3])

    grid.load_needed_points(f(points))
    assert grid.get_num_needed() == 0 and grid.get_loaded_points().shape == points.shape
    x = np.array([[0.3, 0.4], [1.7, 2.5], [1.0, -0.5]])
    np.testing.assert_allclose(grid.evaluate(x), f(x), rtol=1e-10, atol=1e-10)
    a, b = grid.get_domain_transform()
    np.testing.assert_array_equal(a, [0.0, -1.0])
    with pytest.raises(ValueError, match="^ERROR:"):
        grid.evaluate([1.0, 2.0, 3.0])
    with pytest.raises(ValueError, match="^ERROR:"):
        zeldream.make_global_grid(2, 1, 2, rule="no-such-rule")


def test_moves_are_bound_with_their_interface():
    move = zeldream.PlainMove()
    assert isinstance(move, zeldream.DREAMMove)
    assert (move.get_name(), move.get_settings()) == ("plain", "")
    assert move.get_state().shape == (0,)
    move.set_state([])
    with pytest.raises(ValueError, match="^ERROR:"):
        move.set_state([1.0])
    assert zeldream.moves["plain"] is zeldream.PlainMove
    sampler = zeldream.Sampler()
    assert isinstance(sampler.get_move(), zeldream.PlainMove)
    sampler.set_move(move)
    assert sampler.get_move() is move
    sampler.set_move(None)
    assert sampler.get_move() is not move and sampler.get_move().get_name() == "plain"


def test_sampler_errors_carry_the_library_messages():
    sampler = zeldream.Sampler()
    with pytest.raises(RuntimeError, match=r"^ERROR: must call setNumChains\(\) before collectSamples\(\)"):
        sampler.collect_samples(0, 1)
    sampler.set_num_chains(4)
    with pytest.raises(RuntimeError, match=r"^ERROR: ZelvarionDREAM::collectSamples\(\): must call setProbabilityWeightFunction"):
        sampler.collect_samples(0, 1)
    sampler.set_probability_weight_function(zeldream.CallbackTarget(lambda x: -x[:, 0], [0.0], [1.0]))
    sampler.set_num_chains(4)
    with pytest.raises(ValueError, match="^ERROR:"):
        sampler.collect_samples(0, -1)
    with pytest.raises(ValueError, match="^ERROR:"):
        sampler.set_correction(3, None)
    assert zeldream.Sampler.get_version() == "6.0"
    # Both come from the project version of CMakeLists.txt.
    assert zeldream.__version__.startswith(zeldream.Sampler.get_version() + ".")


def test_sampler_resumes_bit_for_bit_from_its_state():
    from conftest import standard_gaussian

    def make(source):
        sampler = zeldream.Sampler()
        target = zeldream.CallbackTarget(standard_gaussian, [-5.0] * 2, [5.0] * 2)
        sampler.set_probability_weight_function(target)
        sampler.set_num_chains(5)
        sampler.overwrite_base_uniform(source)
        return sampler

    source = zeldream.SeededUniformSampler(9)
    whole = make(source)
    whole.collect_samples(5, 10)
    state, values, words = whole.get_chain_state(), whole.get_chain_values(), source.get_state()
    tail = whole.collect_samples(0, 10)

    resumed = make(zeldream.SeededUniformSampler.from_state(words))
    resumed.set_chain_state(state, values, True)
    assert resumed.are_chain_values_log()
    np.testing.assert_array_equal(resumed.collect_samples(0, 10), tail)
    np.testing.assert_array_equal(resumed.get_pdf_history(), whole.get_pdf_history())
    with pytest.raises(ValueError, match="^ERROR:"):
        resumed.set_chain_state(state, ["a"] * 5)
    with pytest.raises(ValueError, match="^ERROR:"):
        resumed.set_chain_state(state, values[:-1])
