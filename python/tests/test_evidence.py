"""zeldream.estimate_log_evidence: bridge sampling against closed-form and directly integrated
evidences (conjugate regression, a Bayes factor of nested models, a joint posterior with a noise
parameter, a sparse-grid posterior), the honesty of its stated error, and its dispatch and
refusals."""

import sys
import types

import numpy as np
import pytest
import scipy.stats

import zeldream


def trapezoid(values, x):
    return float(np.sum(0.5 * (values[1:] + values[:-1]) * np.diff(x)))


class Regression:
    """y = X beta + N(0, sigma^2) noise, beta ~ N(0, tau^2 I): normal posterior, and the evidence
    N(y; 0, sigma^2 I + tau^2 X X^T), both in closed form. The first `used` columns of a
    d-column design (all by default), on data made by all d."""

    def __init__(self, d, seed, used=None, n=None, sigma=1.0, tau=1.0):
        rng = np.random.default_rng(seed)
        n = d + 20 if n is None else n
        full = rng.standard_normal((n, d))
        self.y = full @ (0.5 * rng.standard_normal(d)) + sigma * rng.standard_normal(n)
        self.x = full[:, :used] if used else full
        self.sigma, self.tau = sigma, tau
        self.d = self.x.shape[1]
        precision = self.x.T @ self.x / sigma**2 + np.eye(self.d) / tau**2
        self.covariance = np.linalg.inv(precision)
        self.covariance = 0.5 * (self.covariance + self.covariance.T)
        self.mean = self.covariance @ self.x.T @ self.y / sigma**2
        self.log_evidence = scipy.stats.multivariate_normal(
            np.zeros(n), sigma**2 * np.eye(n) + tau**2 * self.x @ self.x.T).logpdf(self.y)
        self.priors = [scipy.stats.norm(0.0, tau)] * self.d

    def log_likelihood(self, beta):
        residuals = self.y[None, :] - beta @ self.x.T
        return (-0.5 * np.sum(residuals**2, axis=1) / self.sigma**2
                - self.y.size * (np.log(self.sigma) + 0.5 * np.log(2.0 * np.pi)))

    def exact_draws(self, draws, chains, seed):
        rng = np.random.default_rng(seed)
        return rng.multivariate_normal(self.mean, self.covariance, size=(draws, chains))


@pytest.mark.parametrize("d, chains, burn_in, draws", [(2, 8, 1000, 1000), (10, 20, 3000, 1500),
                                                       (30, 60, 6000, 1500)])
def test_sampled_regression_evidence_is_within_three_standard_errors(d, chains, burn_in, draws):
    problem = Regression(d, seed=d)
    result = zeldream.sample(problem.log_likelihood, priors=problem.priors, chains=chains, draws=draws,
                             burn_in=burn_in, seed=11, progress=False)
    estimate = zeldream.estimate_log_evidence(result)
    assert estimate.method == "bridge" and estimate.se > 0
    assert abs(estimate.log_z - problem.log_evidence) < 3.0 * estimate.se, (estimate, problem.log_evidence)
    log_z, se = estimate
    assert (log_z, se) == (estimate.log_z, estimate.se)


def test_stated_error_is_honest_over_fifty_seeds():
    # Exact posterior draws (the estimator's error alone), given as draws with the parts.
    problem = Regression(10, seed=3)
    z = []
    for seed in range(50):
        draws = problem.exact_draws(250, 4, seed)
        estimate = zeldream.estimate_log_evidence(draws, log_likelihood=problem.log_likelihood,
                                                  priors=problem.priors, seed=seed)
        z.append((estimate.log_z - problem.log_evidence) / estimate.se)
    rms = float(np.sqrt(np.mean(np.square(z))))
    assert 0.7 < rms < 1.4, rms


def test_bayes_factor_of_nested_regressions_matches_its_closed_form():
    small, full = Regression(6, seed=21, used=3, n=40), Regression(6, seed=21, n=40)
    estimates = [zeldream.estimate_log_evidence(problem.exact_draws(1000, 4, seed), priors=problem.priors,
                                                log_likelihood=problem.log_likelihood, seed=seed)
                 for seed, problem in ((1, small), (2, full))]
    log_bayes_factor = estimates[1].log_z - estimates[0].log_z
    expected = full.log_evidence - small.log_evidence
    se = float(np.hypot(estimates[0].se, estimates[1].se))
    assert abs(log_bayes_factor - expected) < 3.0 * se, (log_bayes_factor, expected)
    assert abs(expected) > 10.0 * se  # a decisive comparison, not one lost in the error


def test_joint_posterior_with_a_noise_parameter_matches_its_integral():
    # Straight line with unknown noise sigma, uniform priors: the line's two coefficients
    # integrate in closed form (the box is wide enough for the truncation to be negligible),
    # sigma by quadrature.
    n = 20
    t = np.linspace(0.0, 1.0, n)
    rng = np.random.default_rng(4)
    y = 1.0 + 2.0 * t + 0.3 * rng.standard_normal(n)
    design = np.column_stack([np.ones(n), t])
    s_min = float(np.linalg.lstsq(design, y, rcond=None)[1][0])
    model = zeldream.Model(lambda x: x[:, :1] + x[:, 1:2] * t, 2, n)
    posterior = zeldream.JointPosteriorFromModel(model, zeldream.GaussianNoiseLikelihood(n, y))
    boxes = [(-10.0, 10.0), (-10.0, 10.0), (0.05, 2.0)]
    priors = [zeldream.UniformPDF(low, high) for low, high in boxes]
    for j, prior in enumerate(priors):
        posterior.overwrite_pdf(j, prior)
    sigma = np.linspace(boxes[2][0], boxes[2][1], 200001)
    log_integrand = (-(n - 2) * np.log(sigma) - (n - 2) / 2 * np.log(2 * np.pi) - s_min / (2 * sigma**2)
                     - 0.5 * np.log(np.linalg.det(design.T @ design)))
    high = log_integrand.max()
    log_prior_density = -sum(np.log(high_ - low) for low, high_ in boxes)
    reference = high + np.log(trapezoid(np.exp(log_integrand - high), sigma)) + log_prior_density

    result = zeldream.sample(posterior, chains=8, draws=2000, burn_in=2000, seed=3, progress=False)
    estimate = zeldream.estimate_log_evidence(result, target=posterior)
    assert abs(estimate.log_z - reference) < 3.0 * estimate.se, (estimate, reference)


def test_sparse_grid_posterior_in_a_bounded_domain_matches_a_direct_integral():
    # A surrogate of (x0 + x1, x1 - x0^2, exp(x0 / 2)) on [0, 1] x [0, 2]; the posterior reaches the
    # lower edge of x0, so part of the fitted proposal lies outside the box.
    def model(x):
        return np.column_stack([x[:, 0] + x[:, 1], x[:, 1] - x[:, 0] ** 2, np.exp(0.5 * x[:, 0])])

    grid = zeldream.make_sequence_grid(2, 3, 9, type="total_degree", rule="leja", lower=[0.0, 0.0],
                                       upper=[1.0, 2.0])
    grid.load_needed_points(model(grid.get_needed_points()))
    data = model(np.array([[0.04, 1.2]]))[0]
    posterior = zeldream.PosteriorFromModel(grid, zeldream.GaussianLikelihood(3, "scalar", [0.02], data))
    posterior.overwrite_pdf(0, zeldream.UniformPDF(0.0, 1.0))
    posterior.overwrite_pdf(1, zeldream.UniformPDF(0.0, 2.0))
    nx, ny = 1000, 2000
    u, v = np.meshgrid((np.arange(nx) + 0.5) / nx, 2.0 * (np.arange(ny) + 0.5) / ny, indexing="ij")
    log_values = posterior.evaluate(np.column_stack([u.ravel(), v.ravel()]))
    high = log_values.max()
    reference = high + np.log(np.sum(np.exp(log_values - high)) * (1.0 / nx) * (2.0 / ny))

    result = zeldream.sample(posterior, chains=10, draws=3000, burn_in=2000, seed=5, progress=False)
    estimate = zeldream.estimate_log_evidence(result, target=posterior, seed=1)
    assert abs(estimate.log_z - reference) < 3.0 * estimate.se, (estimate, reference)
    assert estimate.details["num_proposal_draws_outside"] > 0


def test_student_t_proposal_and_proposal_count_are_used():
    problem = Regression(2, seed=2)
    draws = problem.exact_draws(500, 4, 0)
    estimate = zeldream.estimate_log_evidence(draws, log_likelihood=problem.log_likelihood, priors=problem.priors,
                                              degrees_of_freedom=5, num_proposal_draws=3000)
    assert estimate.details["num_proposal_draws"] == 3000 and estimate.details["num_bridge_draws"] == 1000
    assert abs(estimate.log_z - problem.log_evidence) < 3.0 * estimate.se
    # Point-wise likelihoods and a Priors object serve as well.
    pointwise = zeldream.estimate_log_evidence(
        draws, log_likelihood=lambda b: float(problem.log_likelihood(b[None, :])[0]),
        priors=zeldream.Priors(problem.priors), vectorized=False, degrees_of_freedom=5, num_proposal_draws=3000)
    assert pointwise.log_z == pytest.approx(estimate.log_z, abs=1e-12)


def test_tempered_methods_go_to_the_tempered_estimators_and_need_a_ladder(monkeypatch):
    problem = Regression(2, seed=2)
    result = zeldream.sample(problem.log_likelihood, priors=problem.priors, draws=200, burn_in=200, seed=1,
                             progress=False)
    for method in ("stepping_stone", "thermodynamic"):
        with pytest.raises(ValueError, match="tempered"):
            zeldream.estimate_log_evidence(result, method=method)
    calls = []
    fake = types.ModuleType("zeldream._tempered_evidence")
    fake.tempered_log_evidence = lambda r, m: calls.append((r, m)) or (-1.5, 0.25)
    monkeypatch.setitem(sys.modules, "zeldream._tempered_evidence", fake)
    result.ladder = np.array([1.0, 0.5, 0.0])
    estimate = zeldream.estimate_log_evidence(result, method="thermodynamic")
    assert (estimate.log_z, estimate.se, estimate.method) == (-1.5, 0.25, "thermodynamic")
    assert calls == [(result, "thermodynamic")]


def test_refusals_name_what_is_missing():
    problem = Regression(2, seed=2)
    plain = zeldream.sample(lambda x: -0.5 * np.sum(x * x, axis=1), [-5, -5], [5, 5], draws=100, burn_in=100,
                            seed=1, progress=False)
    with pytest.raises(ValueError, match="^ERROR: .*normalised prior"):
        zeldream.estimate_log_evidence(plain)
    with pytest.raises(ValueError, match="^ERROR: .*methods"):
        zeldream.estimate_log_evidence(plain, method="harmonic_mean")
    with pytest.raises(ValueError, match="^ERROR: .*together"):
        zeldream.estimate_log_evidence(plain.samples, log_likelihood=problem.log_likelihood)
    with pytest.raises(ValueError, match="^ERROR: .*shape"):
        zeldream.estimate_log_evidence(np.zeros(5), log_likelihood=problem.log_likelihood, priors=problem.priors)
    with pytest.raises(ValueError, match="^ERROR: .*coordinates"):
        zeldream.estimate_log_evidence(np.zeros((100, 2, 3)), log_likelihood=problem.log_likelihood,
                                       priors=problem.priors)
    with pytest.raises(TypeError, match="^ERROR: "):
        zeldream.estimate_log_evidence(plain, target="posterior")
    with pytest.raises(ValueError, match="^ERROR: .*num_proposal_draws"):
        zeldream.estimate_log_evidence(plain.samples, log_likelihood=problem.log_likelihood, priors=problem.priors,
                                       num_proposal_draws=0)
