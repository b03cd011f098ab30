"""A SampleResult as a pandas summary, an xarray Dataset and a netCDF file in ArviZ's layout."""

import numpy as np
import pytest

import zeldream
from conftest import standard_gaussian

pd = pytest.importorskip("pandas")
xr = pytest.importorskip("xarray")

NAMES = ["alpha", "beta", "gamma"]


@pytest.fixture(scope="module")
def result():
    return zeldream.sample(standard_gaussian, [-6.0] * 3, [6.0] * 3, chains=8, draws=300, burn_in=300, seed=4,
                           progress=False, names=NAMES)


def test_summary_is_a_dataframe_of_the_diagnostics_and_prints_every_column(result):
    table = result.summary()
    assert isinstance(table, pd.DataFrame)
    assert list(table.index) == NAMES and table.index.name == "parameter"
    assert list(table.columns) == ["mean", "sd", "5%", "50%", "95%", "mcse_mean", "ess_bulk", "ess_tail", "r_hat",
                                   "flag"]
    flat = result.flat()
    np.testing.assert_allclose(table["mean"], flat.mean(axis=0), rtol=1e-12)
    np.testing.assert_allclose(table["sd"], flat.std(axis=0, ddof=1), rtol=1e-12)
    np.testing.assert_allclose(table["95%"], np.quantile(flat, 0.95, axis=0), rtol=1e-12)
    np.testing.assert_array_equal(table["r_hat"], result.rhat)
    np.testing.assert_array_equal(table["ess_bulk"], result.ess_bulk)
    np.testing.assert_array_equal(table["ess_tail"], result.ess_tail)
    np.testing.assert_allclose(table["mcse_mean"], table["sd"] / np.sqrt(result.ess_mean), rtol=1e-12)
    expected_flag = (result.rhat > 1.01) | (result.ess_bulk < 400) | (result.ess_tail < 400)
    np.testing.assert_array_equal(table["flag"], expected_flag)
    text = str(table)
    assert "..." not in text
    for column in table.columns:
        assert column in text.splitlines()[0]
    assert type(table[["mean"]]) is pd.DataFrame  # derived frames are plain DataFrames


def test_the_flag_marks_each_limit():
    # Chains stuck apart (R-hat far above 1.01) and too few draws (ESS below 400).
    samples = np.zeros((50, 4, 2))
    samples[:, :, 0] = np.arange(4)[None, :] + 0.01 * np.random.default_rng(1).standard_normal((50, 4))
    samples[:, :, 1] = np.random.default_rng(2).standard_normal((50, 4))
    stuck = zeldream.SampleResult(samples, np.zeros((50, 4)), np.full(4, 0.2), ["stuck", "short"], "plain", "",
                                  1, 0, 1)
    table = stuck.summary()
    assert table.loc["stuck", "r_hat"] > 1.01 and table.loc["stuck", "flag"]
    assert table.loc["short", "ess_bulk"] < 400 and table.loc["short", "flag"]


def test_to_xarray_has_chain_then_draw_per_named_parameter(result):
    data = result.to_xarray()
    assert list(data.data_vars) == NAMES
    for j, name in enumerate(NAMES):
        assert data[name].dims == ("chain", "draw")
        np.testing.assert_array_equal(data[name].values, result.samples[:, :, j].T)
    np.testing.assert_array_equal(data["chain"], np.arange(8))
    np.testing.assert_array_equal(data["draw"], np.arange(300))
    assert data.attrs["seed"] == "4" and data.attrs["inference_library"] == "zeldream"


def test_to_netcdf_writes_the_groups_arviz_reads(result, tmp_path):
    netCDF4 = pytest.importorskip("netCDF4")
    path = tmp_path / "posterior.nc"
    assert result.to_netcdf(str(path)) == str(path)
    with netCDF4.Dataset(str(path)) as root:
        assert set(root.groups) == {"posterior", "sample_stats"}
        posterior, stats = root.groups["posterior"], root.groups["sample_stats"]
        for name in NAMES:
            assert posterior.variables[name].dimensions == ("chain", "draw")
        assert stats.variables["lp"].dimensions == ("chain", "draw")
        assert stats.variables["acceptance_rate"].dimensions == ("chain",)
    posterior = xr.open_dataset(str(path), group="posterior", engine="netcdf4")
    stats = xr.open_dataset(str(path), group="sample_stats", engine="netcdf4")
    try:
        for j, name in enumerate(NAMES):
            np.testing.assert_array_equal(posterior[name].values, result.samples[:, :, j].T)
        np.testing.assert_array_equal(stats["lp"].values, result.log_density.T)
        np.testing.assert_array_equal(stats["acceptance_rate"].values, result.acceptance)
    finally:
        posterior.close()
        stats.close()
    # Writing again replaces the file.
    result.to_netcdf(str(path))
    with netCDF4.Dataset(str(path)) as root:
        assert set(root.groups) == {"posterior", "sample_stats"}


def test_a_dataset_needs_distinct_names(result):
    twins = zeldream.SampleResult(result.samples, result.log_density, result.acceptance, ["a", "a", "b"], "plain",
                                  "", None, 0, 1)
    with pytest.raises(ValueError, match="^ERROR: parameter names must differ"):
        twins.to_xarray()
