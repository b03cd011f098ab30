"""The package's conventions: lazy submodules, checked seeds, constructor arguments."""

import gc
import os
import subprocess
import sys

import numpy as np
import pytest

import zeldream
from conftest import standard_gaussian


def test_plot_loads_on_first_use_and_import_zeldream_imports_no_plotting_or_table_library():
    script = (
        "import sys, numpy as np, zeldream\n"
        "heavy = [m for m in ('matplotlib', 'pandas', 'xarray', 'netCDF4') if m in sys.modules]\n"
        "assert not heavy, heavy\n"
        "assert 'plot' in dir(zeldream)\n"
        "result = zeldream.sample(lambda x: -0.5 * np.sum(x * x, axis=1), [-3] * 2, [3] * 2, chains=4,\n"
        "                         draws=20, burn_in=5, seed=1, progress=False)\n"
        "figure = zeldream.plot.trace(result)\n"
        "assert 'matplotlib' in sys.modules and zeldream.plot is sys.modules['zeldream.plot']\n"
        "try:\n"
        "    zeldream.no_such_module\n"
        "except AttributeError as error:\n"
        "    assert 'no_such_module' in str(error)\n"
        "else:\n"
        "    raise SystemExit('missing attribute did not raise')\n"
        "print('ok')\n")
    environment = dict(os.environ, MPLBACKEND="Agg")
    done = subprocess.run([sys.executable, "-c", script], capture_output=True, text=True, env=environment,
                          timeout=120)
    assert done.returncode == 0, done.stderr
    assert done.stdout.strip() == "ok"


def test_a_missing_plotting_library_is_named():
    script = ("import sys\n"
              "sys.modules['matplotlib'] = None  # as if not installed\n"
              "import zeldream\n"
              "try:\n"
              "    zeldream.plot\n"
              "except ImportError as error:\n"
              "    print(error)\n")
    done = subprocess.run([sys.executable, "-c", script], capture_output=True, text=True, timeout=60)
    assert done.stdout.strip() == "ERROR: zeldream.plot needs matplotlib (Debian: python3-matplotlib)", done.stderr


BAD_SEEDS = [
    (-1, ValueError),
    (2**64, ValueError),
    (2**70, ValueError),
    (1.5, TypeError),
    (3.0, TypeError),
    ("7", TypeError),
    (True, TypeError),
]


@pytest.mark.parametrize("seed, error", BAD_SEEDS)
def test_bad_seeds_are_refused_naming_the_seed(seed, error):
    makers = [
        lambda: zeldream.sample(standard_gaussian, [-1.0], [1.0], draws=2, burn_in=0, seed=seed, progress=False),
        lambda: zeldream.Run(standard_gaussian, [-1.0], [1.0], seed=seed),
        lambda: zeldream.SeededUniformSampler(seed),
        lambda: zeldream.CallbackTarget(standard_gaussian, [-1.0], [1.0], True, seed),
    ]
    for make in makers:
        with pytest.raises(error, match=r"^ERROR: the seed .*" + repr(seed).replace("(", r"\(")[:8]):
            make()


def test_whole_number_seeds_of_every_kind_give_the_same_draws():
    top = 2**64 - 1
    for seed in (0, 5, top):
        reference = zeldream.SeededUniformSampler(seed).sample(4)
        for same in (np.uint64(seed), np.int64(seed) if seed < 2**63 else np.uint64(seed)):
            np.testing.assert_array_equal(zeldream.SeededUniformSampler(same).sample(4), reference)
    first = zeldream.sample(standard_gaussian, [-2.0] * 2, [2.0] * 2, chains=4, draws=10, burn_in=3,
                            seed=np.int32(9), progress=False)
    second = zeldream.sample(standard_gaussian, [-2.0] * 2, [2.0] * 2, chains=4, draws=10, burn_in=3, seed=9,
                             progress=False)
    assert first.seed == 9 and type(first.seed) is int
    np.testing.assert_array_equal(first.samples, second.samples)


def test_posterior_from_model_takes_its_likelihood_as_the_joint_posterior_does():
    model = zeldream.Model(lambda x: np.column_stack([x[:, 0] + x[:, 1]]), 2, 1)
    x = np.array([[0.2, 0.1], [1.0, -0.5]])

    def built(*arguments):
        posterior = zeldream.PosteriorFromModel(*arguments)
        if len(arguments) == 1:
            posterior.set_likelihood(likelihood)
        for j in range(2):
            posterior.overwrite_pdf(j, zeldream.UniformPDF(-2.0, 2.0))
        return posterior

    likelihood = zeldream.GaussianLikelihood(1, "scalar", [1.0], [0.5])
    np.testing.assert_array_equal(built(model, likelihood).evaluate(x), built(model).evaluate(x))
    keyword = zeldream.PosteriorFromModel(model=model, likelihood=zeldream.GaussianLikelihood(1, "scalar", [1.0],
                                                                                              [0.5]))
    gc.collect()  # the posterior keeps its likelihood alive
    for j in range(2):
        keyword.overwrite_pdf(j, zeldream.UniformPDF(-2.0, 2.0))
    np.testing.assert_array_equal(keyword.evaluate(x), built(model).evaluate(x))
    with pytest.raises(TypeError):
        zeldream.PosteriorFromModel(model, "not a likelihood")
