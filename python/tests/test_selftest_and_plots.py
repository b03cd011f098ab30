"""The verification suite through Python, and the PNG plots."""

import os
import subprocess

import numpy as np
import pytest

import zeldream
import zeldream.plot
from conftest import standard_gaussian


def test_selftest_returns_the_verdict_and_the_programs_report():
    passed, report = zeldream.selftest(samples=1000, verbose=True)
    assert passed is True
    assert report.strip()
    program = os.environ.get("ZELDREAM_SELFTEST")
    if program:
        expected = subprocess.run([program, "--verbose"], capture_output=True, text=True, check=True).stdout
        assert report == expected
    passed, _ = zeldream.selftest(samples=100, only="distributions")
    with pytest.raises(ValueError, match="^ERROR:"):
        zeldream.selftest(samples=0)
    with pytest.raises(ValueError, match="^ERROR:"):
        zeldream.selftest(only="everything")


@pytest.fixture(scope="module")
def result():
    return zeldream.sample(standard_gaussian, [-6.0] * 3, [6.0] * 3, chains=8, draws=200, burn_in=200, seed=1,
                           progress=False, names=["alpha", "beta", "gamma"])


@pytest.mark.parametrize("plot, min_size", [("trace", (900, 500)), ("pairs", (500, 500)), ("rhat", (800, 200))])
def test_plots_return_a_figure_and_write_a_png_that_is_not_blank(result, tmp_path, plot, min_size):
    import matplotlib.image
    from matplotlib.figure import Figure

    path = tmp_path / f"{plot}.png"
    figure = getattr(zeldream.plot, plot)(result, str(path))
    assert isinstance(figure, Figure)
    image = matplotlib.image.imread(str(path))
    height, width = image.shape[:2]
    assert width >= min_size[0] and height >= min_size[1]
    rgb = image[:, :, :3]
    drawn = np.any(rgb < 0.9, axis=2).mean()
    assert 0.02 < drawn < 0.9
    assert len(np.unique(rgb.reshape(-1, 3).round(2), axis=0)) > 10
    # Without a path nothing is written; a notebook shows the Figure as PNG.
    unsaved = getattr(zeldream.plot, plot)(result)
    assert list(tmp_path.iterdir()) == [path]
    assert unsaved._repr_png_().startswith(b"\x89PNG")


def test_plots_check_names(result, tmp_path):
    with pytest.raises(ValueError, match="^ERROR:"):
        zeldream.plot.trace(result, str(tmp_path / "t.png"), names=["one"])
    for plot in (zeldream.plot.trace, zeldream.plot.pairs, zeldream.plot.rhat):
        with pytest.raises(ValueError, match="^ERROR: zeldream.plot.* unknown parameter 'delta'"):
            plot(result, var_names=["alpha", "delta"])


def labels_of(figure):
    return [ax.get_ylabel() for ax in figure.axes if ax.get_ylabel()]


def test_var_names_pick_the_parameters_in_their_order(result):
    trace = zeldream.plot.trace(result, var_names=["gamma", "alpha"])
    assert len(trace.axes) == 4 and labels_of(trace) == ["gamma", "alpha"]
    np.testing.assert_array_equal(trace.axes[0].lines[0].get_ydata(), result.samples[:, 0, 2])
    pairs = zeldream.plot.pairs(result, var_names="beta")
    assert len(pairs.axes) == 1 and pairs.axes[0].get_xlabel() == "beta"
    rhat = zeldream.plot.rhat(result, var_names=["beta", "gamma"])
    assert [t.get_text() for t in rhat.axes[0].get_yticklabels()] == ["beta", "gamma"]


def test_many_parameters_stay_readable_with_a_clear_message():
    d = 14
    wide = zeldream.sample(lambda x: -0.5 * np.sum(x * x, axis=1), [-4.0] * d, [4.0] * d, chains=d + 2, draws=30,
                           burn_in=10, seed=3, progress=False)
    with pytest.warns(UserWarning, match="14 parameters do not fit.*first 10.*var_names"):
        figure = zeldream.plot.pairs(wide)
    assert len(figure.axes) == 10 * 10
    names = [f"x{j}" for j in range(12)]
    with pytest.raises(ValueError, match="at most 10 parameters readably, 12 were asked; pass max_parameters=12"):
        zeldream.plot.pairs(wide, var_names=names)
    assert len(zeldream.plot.pairs(wide, var_names=names, max_parameters=12).axes) == 12 * 12
    # R-hat and ESS fit one row per parameter: every parameter is drawn.
    assert len(zeldream.plot.rhat(wide).axes[0].get_yticklabels()) == d


def test_rhat_plot_marks_the_values_beyond_the_limits(result):
    from matplotlib.colors import to_rgba

    # Independent draws mix perfectly; half the chains of alpha elsewhere put its R-hat far above 1.01.
    samples = np.random.default_rng(5).standard_normal((1000, 8, 3))
    samples[:, :4, 0] += 10.0
    shifted = zeldream.SampleResult(samples, np.zeros((1000, 8)), np.full(8, 0.3), result.names, "plain", "", 1,
                                    0, 1)
    figure = zeldream.plot.rhat(shifted)
    left, right = figure.axes[:2]
    red = to_rgba("tab:red")
    flagged = [tuple(c.get_offsets()[:, 1]) for c in left.collections
               if len(c.get_offsets()) and tuple(c.get_facecolor()[0]) == red]
    assert flagged == [(0.0,)]  # only alpha (row 0)
    assert [line.get_xdata()[0] for line in left.lines] == [1.01]
    assert [line.get_xdata()[0] for line in right.lines] == [400]
