"""Sparse-grid construction with the depth type and rule given by name or enumeration."""

from . import _core

_DEPTHS = {"level": _core.TypeDepth.depth_level, "total_degree": _core.TypeDepth.depth_total_degree}
_RULES = {name[len("rule_"):]: value for name, value in _core.TypeOneDRule.__members__.items()}


def _lookup(table, value, what):
    if isinstance(value, str):
        try:
            return table[value]
        except KeyError:
            raise ValueError(f"ERROR: unknown {what} '{value}', choose from {sorted(table)}") from None
    return value


def _make(make, dimensions, outputs, depth, type, rule, lower, upper):
    grid = _core.SparseGrid()
    getattr(grid, make)(dimensions, outputs, depth, _lookup(_DEPTHS, type, "depth type"),
                        _lookup(_RULES, rule, "rule"))
    if lower is not None or upper is not None:
        grid.set_domain_transform(lower, upper)
    return grid


def make_global_grid(dimensions, outputs, depth, type="level", rule="clenshaw_curtis", lower=None,
                     upper=None):
    """A global (Smolyak) grid; ``type`` is 'level' or 'total_degree', ``rule`` a rule name such as
    'clenshaw_curtis', 'gauss_legendre', 'leja' (or the enumerations). ``lower``/``upper`` set the
    domain transform (the a and b of SparseGrid.set_domain_transform)."""
    return _make("make_global_grid", dimensions, outputs, depth, type, rule, lower, upper)


def make_sequence_grid(dimensions, outputs, depth, type="level", rule="leja", lower=None, upper=None):
    """A sequence grid (one new node per level, Newton basis) over a nested rule; see make_global_grid."""
    return _make("make_sequence_grid", dimensions, outputs, depth, type, rule, lower, upper)
