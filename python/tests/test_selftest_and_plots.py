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


@pytest.mark.parametrize("plot, min_size", [("trace", (900, 500)), ("pairs", (500, 500))])
def test_plots_write_a_png_that_is_not_blank(result, tmp_path, plot, min_size):
    import matplotlib.image

    path = tmp_path / f"{plot}.png"
    assert getattr(zeldream.plot, plot)(result, str(path)) == str(path)
    image = matplotlib.image.imread(str(path))
    height, width = image.shape[:2]
    assert width >= min_size[0] and height >= min_size[1]
    rgb = image[:, :, :3]
    drawn = np.any(rgb < 0.9, axis=2).mean()
    assert 0.02 < drawn < 0.9
    assert len(np.unique(rgb.reshape(-1, 3).round(2), axis=0)) > 10


def test_plots_check_names(result, tmp_path):
    with pytest.raises(ValueError, match="^ERROR:"):
        zeldream.plot.trace(result, str(tmp_path / "t.png"), names=["one"])
