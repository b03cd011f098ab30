"""Trace and pair plots of a SampleResult, written as PNG files with matplotlib's Agg renderer.

No display and no pyplot state are involved: each call builds its own Figure, so it is safe in
scripts, tests and notebooks alike (Debian: python3-matplotlib).
"""

import numpy as np
from matplotlib.backends.backend_agg import FigureCanvasAgg
from matplotlib.figure import Figure

_DPI = 100
_TRACE_ROW_INCHES = 1.8
_TRACE_WIDTH_INCHES = 10.0
_PAIR_CELL_INCHES = 2.0
_MAX_TRACED_CHAINS = 100  # more lines add only ink


def _names(result, names):
    names = result.names if names is None else list(names)
    if len(names) != result.num_dimensions:
        raise ValueError(f"ERROR: names needs {result.num_dimensions} entries")
    return names


def _save(figure, path):
    FigureCanvasAgg(figure)
    figure.savefig(path, dpi=_DPI)
    return path


def trace(result, path, names=None, bins=40):
    """Per parameter: the trace of every chain (draw index against value) and, beside it, the
    marginal histogram of all chains. Writes a PNG to path and returns path."""
    names = _names(result, names)
    d = result.num_dimensions
    figure = Figure(figsize=(_TRACE_WIDTH_INCHES, _TRACE_ROW_INCHES * d), layout="constrained")
    grid = figure.add_gridspec(d, 2, width_ratios=(4, 1))
    draws = np.arange(result.num_draws)
    chains = result.samples[:, :_MAX_TRACED_CHAINS, :]
    for j in range(d):
        line_axes = figure.add_subplot(grid[j, 0])
        line_axes.plot(draws, chains[:, :, j], linewidth=0.5, alpha=0.5)
        line_axes.set_ylabel(names[j])
        line_axes.set_xlim(0, max(result.num_draws - 1, 1))
        hist_axes = figure.add_subplot(grid[j, 1], sharey=line_axes)
        hist_axes.hist(result.samples[:, :, j].ravel(), bins=bins, orientation="horizontal", color="tab:blue")
        hist_axes.tick_params(labelleft=False)
    line_axes.set_xlabel("draw")
    hist_axes.set_xlabel("count")
    return _save(figure, path)


def pairs(result, path, names=None, bins=30):
    """Corner plot: 1-D histograms on the diagonal, 2-D histograms of each pair below it.
    Writes a PNG to path and returns path."""
    names = _names(result, names)
    d = result.num_dimensions
    flat = result.flat()
    figure = Figure(figsize=(_PAIR_CELL_INCHES * d + 1, _PAIR_CELL_INCHES * d + 1), layout="constrained")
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
                ax.set_xlabel(names[column])
            else:
                ax.tick_params(labelbottom=False)
            if column == 0 and row > 0:
                ax.set_ylabel(names[row])
            elif column > 0:
                ax.tick_params(labelleft=False)
    return _save(figure, path)
