"""A SampleResult as the tables and data structures Python users work with: a pandas summary,
an xarray Dataset, and a netCDF file in ArviZ's layout. pandas, xarray and netCDF4 are imported
only when asked for (Debian: python3-pandas, python3-xarray, python3-netcdf4)."""

import datetime

import numpy as np

# The usual limits of a trustworthy summary: flag a parameter beyond either.
RHAT_LIMIT = 1.01
ESS_LIMIT = 400
_QUANTILES = (0.05, 0.5, 0.95)


def _require(module, debian):
    try:
        return __import__(module)
    except ImportError:
        raise ImportError(f"ERROR: this needs {module} (Debian: {debian})") from None


_summary_class = None


def _summary_type(pd):
    """A DataFrame whose text form is the whole table, every column, compactly formatted (a plain
    DataFrame elides columns past the terminal's width); derived frames are plain DataFrames."""
    global _summary_class
    if _summary_class is None:
        class Summary(pd.DataFrame):
            @property
            def _constructor(self):
                return pd.DataFrame

            def __repr__(self):
                formats = {name: (lambda v: f"{v:.4g}") for name in self.columns}
                formats.update({"ess_bulk": lambda v: f"{v:.0f}", "ess_tail": lambda v: f"{v:.0f}",
                                "r_hat": lambda v: f"{v:.3f}", "flag": lambda v: "*" if v else ""})
                return self.to_string(formatters={k: f for k, f in formats.items() if k in self.columns})

        _summary_class = Summary
    return _summary_class


def summary_frame(result):
    """One row per parameter (index: the names): mean, sd, 5%, 50%, 95% quantiles, mcse_mean
    (sd / sqrt(ess_mean), the ESS of the mean without rank normalisation), ess_bulk, ess_tail, r_hat, and 'flag', True where R-hat > 1.01, either
    ESS < 400, or a diagnostic is NaN or rests on too little information. Printed, it shows every
    column (the flag as '*')."""
    pd = _require("pandas", "python3-pandas")
    flat = result.flat()
    d = result.num_dimensions
    if flat.shape[0] > 0:
        mean = flat.mean(axis=0)
        quantiles = np.quantile(flat, _QUANTILES, axis=0)
    else:
        mean = np.full(d, np.nan)
        quantiles = np.full((len(_QUANTILES), d), np.nan)
    sd = flat.std(axis=0, ddof=1) if flat.shape[0] > 1 else np.full(d, np.nan)
    with np.errstate(divide="ignore", invalid="ignore"):
        mcse = sd / np.sqrt(result.ess_mean)
    rhat, ess_bulk, ess_tail = result.rhat, result.ess_bulk, result.ess_tail
    reliable = result.rhat_reliable & result.ess_bulk_reliable & result.ess_tail_reliable
    with np.errstate(invalid="ignore"):
        good = (rhat <= RHAT_LIMIT) & (ess_bulk >= ESS_LIMIT) & (ess_tail >= ESS_LIMIT) & reliable
    columns = {"mean": mean, "sd": sd}
    for q, values in zip(_QUANTILES, quantiles):
        columns[f"{q:.0%}"] = values
    columns.update({"mcse_mean": mcse, "ess_bulk": ess_bulk, "ess_tail": ess_tail, "r_hat": rhat,
                    "flag": ~good})
    return _summary_type(pd)(columns, index=pd.Index(result.names, name="parameter"))


def _checked_names(result):
    names = list(result.names)
    if len(set(names)) != len(names):
        raise ValueError(f"ERROR: parameter names must differ from one another for a Dataset, got {names}")
    return names


def _attributes(result):
    attrs = {"inference_library": "zeldream", "method": str(result.method), "settings": str(result.settings),
             "burn_in": int(result.burn_in), "thin": int(result.thin),
             "created_at": datetime.datetime.now(datetime.timezone.utc).isoformat()}
    try:
        from . import __version__

        attrs["inference_library_version"] = __version__
    except ImportError:
        pass
    if result.seed is not None:
        # A 64-bit seed does not fit netCDF's signed integers: kept as text.
        attrs["seed"] = str(result.seed)
    return attrs


def posterior_dataset(result):
    """The draws as an xarray Dataset: one variable per named parameter, dims (chain, draw)."""
    xr = _require("xarray", "python3-xarray")
    names = _checked_names(result)
    coords = {"chain": np.arange(result.num_chains), "draw": np.arange(result.num_draws)}
    # samples is (draw, chain, d): chain first, as ArviZ reads it.
    variables = {name: (("chain", "draw"), np.ascontiguousarray(result.samples[:, :, j].T))
                 for j, name in enumerate(names)}
    return xr.Dataset(variables, coords=coords, attrs=_attributes(result))


def sample_stats_dataset(result):
    """ArviZ's sample_stats group: lp (the log density of each draw, (chain, draw)) and
    acceptance_rate (the accepted fraction of each chain's transitions, (chain,))."""
    xr = _require("xarray", "python3-xarray")
    coords = {"chain": np.arange(result.num_chains), "draw": np.arange(result.num_draws)}
    variables = {"lp": (("chain", "draw"), np.ascontiguousarray(np.asarray(result.log_density).T)),
                 "acceptance_rate": (("chain",), np.asarray(result.acceptance, dtype=np.float64))}
    return xr.Dataset(variables, coords=coords, attrs=_attributes(result))


def write_netcdf(result, path):
    """Writes the groups posterior and sample_stats to a new netCDF-4 file at path (replacing
    one there), the layout ArviZ's from_netcdf reads. Returns path."""
    _require("netCDF4", "python3-netcdf4")
    posterior, stats = posterior_dataset(result), sample_stats_dataset(result)
    posterior.to_netcdf(path, mode="w", group="posterior", engine="netcdf4")
    stats.to_netcdf(path, mode="a", group="sample_stats", engine="netcdf4")
    return path
