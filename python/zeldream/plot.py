"""Trace, pair and convergence plots of a SampleResult, as matplotlib Figures.

Each call builds its own Figure (no pyplot state, no display needed), returns it and, given a
path, also saves it there (the format follows the file name's extension, e.g. PNG). In a Jupyter
notebook a returned Figure shows as the cell's output. Safe in scripts, tests and notebooks
alike (Debian: python3-matplotlib).

var_names= picks the parameters to draw by name (default: all). A figure of many parameters is
unreadable: without var_names only the first max_parameters are drawn (with a warning naming
how to choose), and asking for more than max_parameters by name is refused.
"""

import io
import warnings

import numpy as np
from matplotlib.backends.backend_agg import FigureCanvasAgg
from matplotlib.figure import Figure

from . import _results

_DPI = 100
_TRACE_ROW_INCHES = 1.8
_TRACE_WIDTH_INCHES = 10.0
_PAIR_CELL_INCHES = 2.0
_RHAT_ROW_INCHES = 0.3
_MAX_TRACED_CHAINS = 100  # more lines add only ink
TRACE_MAX_PARAMETERS = 20
PAIRS_MAX_PARAMETERS = 10


class _Figure(Figure):
    """A Figure that a notebook displays as PNG even when no pyplot backend is set up."""

    def _repr_png_(self):
        buffer = io.BytesIO()
        self.savefig(buffer, format="png", dpi=_DPI)
        return buffer.getvalue()


def _new_figure(**settings):
    figure = _Figure(**settings)
    FigureCanvasAgg(figure)
    return figure


def _labels(result, names):
    names = result.names if names is None else list(names)
    if len(names) != result.num_dimensions:
        raise ValueError(f"ERROR: names needs {result.num_dimensions} entries")
    return [str(n) for n in names]


def _select(result, var_names, names, max_parameters, plot):
    """(indices, labels) of the parameters to draw."""
    labels = _labels(result, names)
    if var_names is None:
        indices = list(range(len(labels)))
        if len(indices) > max_parameters:
            warnings.warn(f"zeldream.plot.{plot}: {len(indices)} parameters do not fit one readable figure; "
                          f"drawing the first {max_parameters}. Choose them with var_names=[...], or raise "
                          f"max_parameters=", stacklevel=3)
            indices = indices[:max_parameters]
    else:
        wanted = [var_names] if isinstance(var_names, str) else list(var_names)
        indices = []
        for name in wanted:
            if name not in labels:
                raise ValueError(f"ERROR: zeldream.plot.{plot}(): unknown parameter {name!r}; the result has "
                                 f"{labels}")
            indices.append(labels.index(name))
        if not indices:
            raise ValueError(f"ERROR: zeldream.plot.{plot}(): var_names selects no parameter")
        if len(indices) > max_parameters:
            raise ValueError(f"ERROR: zeldream.plot.{plot}() draws at most {max_parameters} parameters readably, "
                             f"{len(indices)} were asked; pass max_parameters={len(indices)} to draw them anyway")
    return indices, [labels[j] for j in indices]


def _finish(figure, path):
    if path is not None:
        figure.savefig(path, dpi=_DPI)
    return figure


def trace(result, path=None, var_names=None, names=None, bins=40, max_parameters=TRACE_MAX_PARAMETERS):
    """Per parameter: the trace of every chain (draw index against value) and, beside it, the
    marginal histogram of all chains. Returns the Figure (saved to path when given)."""
    indices, labels = _select(result, var_names, names, max_parameters, "trace")
    rows = len(indices)
    figure = _new_figure(figsize=(_TRACE_WIDTH_INCHES, _TRACE_ROW_INCHES * rows), layout="constrained")
    grid = figure.add_gridspec(rows, 2, width_ratios=(4, 1))
    draws = np.arange(result.num_draws)
    chains = result.samples[:, :_MAX_TRACED_CHAINS, :]
    for row, (j, label) in enumerate(zip(indices, labels)):
        line_axes = figure.add_subplot(grid[row, 0])
        line_axes.plot(draws, chains[:, :, j], linewidth=0.5, alpha=0.5)
        line_axes.set_ylabel(label)
        line_axes.set_xlim(0, max(result.num_draws - 1, 1))
        hist_axes = figure.add_subplot(grid[row, 1], sharey=line_axes)
        hist_axes.hist(result.samples[:, :, j].ravel(), bins=bins, orientation="horizontal", color="tab:blue")
        hist_axes.tick_params(labelleft=False)
    line_axes.set_xlabel("draw")
    hist_axes.set_xlabel("count")
    return _finish(figure, path)


def pairs(result, path=None, var_names=None, names=None, bins=30, max_parameters=PAIRS_MAX_PARAMETERS):
    """Corner plot: 1-D histograms on the diagonal, 2-D histograms of each pair below it.
    Returns the Figure (saved to path when given)."""
    indices, labels = _select(result, var_names, names, max_parameters, "pairs")
    d = len(indices)
    flat = result.flat()[:, indices]
    figure = _new_figure(figsize=(_PAIR_CELL_INCHES * d + 1, _PAIR_CELL_INCHES * d + 1), layout="constrained")
    axes = figure.subplots(d, d, squeeze=False, sharex="col")
    for row in range(d):
        for column in range(d):
            ax = axes[row, column]
            if column > row:
                ax.set_axis_off()
                continue
            if column == row:
                ax.hist(flat[:, row], bins=bins, color="tab:blue")
                ax.set_yticks([])
            else:
                ax.hist2d(flat[:, column], flat[:, row], bins=bins, cmap="Blues")
            if row == d - 1:
                ax.set_xlabel(labels[column])
            else:
                ax.tick_params(labelbottom=False)
            if column == 0 and row > 0:
                ax.set_ylabel(labels[row])
            elif column > 0:
                ax.tick_params(labelleft=False)
    return _finish(figure, path)


def _points(ax, x, rows, beyond, marker, label, beyond_label):
    """Blue points within the limit and red ones beyond it (an empty group draws nothing)."""
    for where, color, name in ((~beyond, "tab:blue", label), (beyond, "tab:red", beyond_label)):
        if np.any(where):
            ax.scatter(x[where], rows[where], marker=marker, color=color, label=name)


def rhat(result, path=None, var_names=None, names=None, max_rhat=_results.RHAT_LIMIT, min_ess=_results.ESS_LIMIT):
    """Per parameter, R-hat (left) and bulk and tail ESS (right) against the limits
    max_rhat and min_ess (dashed lines); values beyond a limit are drawn in red. Returns the
    Figure (saved to path when given). Every parameter gets a row unless var_names picks some."""
    indices, labels = _select(result, var_names, names, result.num_dimensions, "rhat")
    rows = np.arange(len(indices))
    values = result.rhat[indices]
    bulk, tail = result.ess_bulk[indices], result.ess_tail[indices]
    figure = _new_figure(figsize=(9.0, max(3.0, 1.6 + _RHAT_ROW_INCHES * len(indices))), layout="constrained")
    left, right = figure.subplots(1, 2, sharey=True)
    with np.errstate(invalid="ignore"):
        bad = ~(values <= max_rhat)
    _points(left, values, rows, bad, "o", "R-hat", f"R-hat > {max_rhat:g}")
    left.axvline(max_rhat, color="gray", linestyle="--", linewidth=1)
    left.set_xlabel("R-hat")
    left.set_yticks(rows, labels)
    left.invert_yaxis()
    for ess, marker, name in ((bulk, "o", "bulk ESS"), (tail, "s", "tail ESS")):
        with np.errstate(invalid="ignore"):
            low = ~(ess >= min_ess)
        _points(right, ess, rows, low, marker, name, f"{name} < {min_ess:g}")
    right.axvline(min_ess, color="gray", linestyle="--", linewidth=1)
    right.set_xlim(left=0)
    right.set_xlabel("effective sample size")
    for ax in (left, right):
        # Below the axes, where no point can hide behind it.
        ax.legend(fontsize="small", loc="upper center", bbox_to_anchor=(0.5, -0.22), ncol=2, frameon=False)
    figure.suptitle(f"{result.num_draws} draws x {result.num_chains} chains")
    return _finish(figure, path)


# ---------------------------------------------------------------------------------------------
# Predictions and residual checks
# ---------------------------------------------------------------------------------------------

_PREDICTIVE_SIZE_INCHES = (9.0, 4.5)
_RESIDUALS_SIZE_INCHES = (13.0, 4.0)


def predictive(pred, x, data=None, path=None, level=0.95, xlabel="x", ylabel="y", title=None):
    """The prediction with its uncertainty against the data: the median of the model's outputs,
    the central `level` band of the parameter uncertainty (the model's outputs) and the wider
    band of the total uncertainty (outputs plus noise, when pred has observations), and the data
    (n values, or (num_data, n) replicates) as points.

    pred: a Prediction (zeldream.predict); x: the n abscissae of the outputs. Returns the Figure
    and, with a path, also writes it as PNG."""
    x = np.asarray(x, dtype=float).ravel()
    n = pred.outputs.shape[1]
    if x.size != n:
        raise ValueError(f"ERROR: predictive() needs {n} x values, got {x.size}")
    percent = f"{100 * level:g} %"
    figure = _new_figure(figsize=_PREDICTIVE_SIZE_INCHES, layout="constrained")
    ax = figure.add_subplot()
    if pred.observations is not None:
        low, high = pred.band(level, total=True)
        ax.fill_between(x, low, high, color="tab:blue", alpha=0.2, linewidth=0,
                        label=f"{percent} total uncertainty")
    low, high = pred.band(level, total=False)
    ax.fill_between(x, low, high, color="tab:blue", alpha=0.5, linewidth=0,
                    label=f"{percent} parameter uncertainty")
    ax.plot(x, pred.median(), color="tab:blue", linewidth=1.5, label="median prediction")
    if data is not None:
        values = np.asarray(data, dtype=float)
        if values.size % n != 0:
            raise ValueError(f"ERROR: predictive() needs data of whole samples of {n} values")
        values = values.reshape(-1, n)
        for row, replicate in enumerate(values):
            ax.plot(x, replicate, linestyle="none", marker="o", markersize=3, color="black",
                    label="data" if row == 0 else None)
    ax.set_xlabel(xlabel)
    ax.set_ylabel(ylabel)
    if title:
        ax.set_title(title)
    ax.legend(loc="best", fontsize="small")
    return _finish(figure, path)


def _sep_quantiles(probabilities, beta, xi):
    """Quantiles of the standardised SEP(beta, xi), by its distribution function integrated
    (trapezoids) from the library's density on a fine grid."""
    from ._core import SkewExponentialPower

    sep = SkewExponentialPower(beta, xi)
    grid = np.linspace(-40.0, 40.0, 160001)
    density = np.exp(sep.log_density(grid))
    cdf = np.concatenate([[0.0], np.cumsum(0.5 * (density[1:] + density[:-1]) * np.diff(grid))])
    cdf /= cdf[-1]
    keep = np.concatenate([[True], np.diff(cdf) > 0])  # strictly increasing for interpolation
    return np.interp(probabilities, cdf[keep], grid[keep])


def residuals(innovations, beta=0.0, xi=1.0, path=None, lags=20, title=None):
    """The three checks of an error model on its standardised residuals (innovations): their
    course along the outputs, their autocorrelation up to `lags` with the 95 % band of white
    noise (+-1.96 / sqrt(n)), and a Q-Q plot against the fitted SEP(beta, xi) (beta = 0, xi = 1:
    the standard normal).

    innovations: n values or (num_data, n) replicate series, e.g.
    GeneralizedLikelihood.innovations(outputs, parameters) at a posterior point, with beta and xi
    from full_parameters(). Returns the Figure and, with a path, also writes it as PNG."""
    series = np.atleast_2d(np.asarray(innovations, dtype=float))
    n = series.shape[1]
    if n < 2:
        raise ValueError("ERROR: residuals() needs at least two innovations per series")
    lags = int(min(lags, n - 1))
    figure = _new_figure(figsize=_RESIDUALS_SIZE_INCHES, layout="constrained")
    course, correlation, qq = figure.subplots(1, 3)

    index = np.arange(n)
    for replicate in series:
        course.plot(index, replicate, linestyle="none", marker=".", markersize=3, color="tab:blue")
    course.axhline(0.0, color="black", linewidth=0.8)
    course.set_xlabel("output index t")
    course.set_ylabel("standardised residual a_t")
    course.set_title("residuals")

    centred = series - series.mean(axis=1, keepdims=True)
    denominator = np.sum(centred * centred, axis=1)
    acf = [np.mean(np.sum(centred[:, lag:] * centred[:, :n - lag], axis=1) / denominator)
           for lag in range(1, lags + 1)]
    correlation.bar(np.arange(1, lags + 1), acf, width=0.6, color="tab:blue")
    bound = 1.96 / np.sqrt(n * series.shape[0])
    correlation.axhline(bound, color="tab:red", linestyle="--", linewidth=0.8)
    correlation.axhline(-bound, color="tab:red", linestyle="--", linewidth=0.8)
    correlation.axhline(0.0, color="black", linewidth=0.8)
    correlation.set_xlabel("lag")
    correlation.set_ylabel("autocorrelation")
    correlation.set_title("autocorrelation")

    values = np.sort(series.ravel())
    probabilities = (np.arange(values.size) + 0.5) / values.size
    theoretical = _sep_quantiles(probabilities, beta, xi)
    qq.plot(theoretical, values, linestyle="none", marker=".", markersize=3, color="tab:blue")
    ends = [min(theoretical[0], values[0]), max(theoretical[-1], values[-1])]
    qq.plot(ends, ends, color="black", linewidth=0.8)
    qq.set_xlabel(f"SEP(beta={beta:.3g}, xi={xi:.3g}) quantile")
    qq.set_ylabel("residual quantile")
    qq.set_title("Q-Q plot")
    if title:
        figure.suptitle(title)
    return _finish(figure, path)
