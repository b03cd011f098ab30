"""ZelDREAM for Python: DREAM Markov chain Monte Carlo with numpy arrays in and out.

The sampling loop runs in C++ (the GIL is released while it works and held only around your
callbacks). One call does the common job::

    import numpy as np, zeldream
    result = zeldream.sample(lambda x: -0.5 * np.sum(x * x, axis=1), [-10] * 3, [10] * 3, seed=1)
    print(result.summary())

``sample`` returns a :class:`SampleResult` (samples, log densities, acceptance, R-hat and ESS;
``summary()`` as a pandas DataFrame, ``to_xarray()``, ``to_netcdf()``); :mod:`zeldream.plot`
draws trace, pair and R-hat plots (loaded on first use, so importing zeldream imports no
plotting library); the low-level classes (``Sampler``, the
distributions, ``SeededUniformSampler``, ``GaussianLikelihood``, ``PosteriorFromModel``,
``LikelihoodZSG``, ``SparseGrid``, the moves ``PlainMove``, ``AdaptiveMove``, ``ArchiveMove``,
``MultiTryMove``, ``TemperedMove``, ``FittedMove``, the
noise likelihoods and ``JointPosteriorFromModel``) mirror the C++ library, and ``selftest()`` runs
its verification suite.
"""

from ._core import (
    AR1GaussianLikelihood,
    AdaptiveMove,
    ArchiveMove,
    BaseLikelihood,
    BasePDF,
    BaseUniform,
    BetaPDF,
    CallbackTarget,
    CppUniformSampler,
    CustomModelWrapper,
    FittedMove,
    DREAMMove,
    ExponentialPDF,
    GammaPDF,
    GaussianLikelihood,
    GaussianNoiseLikelihood,
    GaussianPDF,
    GeneralizedLikelihood,
    HeteroscedasticGaussianLikelihood,
    JointPosteriorFromModel,
    LikelihoodZSG,
    MultiTryMove,
    Model,
    NoiseLikelihood,
    PlainMove,
    PosteriorFromModel,
    ProbabilityWeightFunction,
    Sampler,
    SeededUniformSampler,
    SkewExponentialPower,
    SparseGrid,
    StudentTNoiseLikelihood,
    TemperedMove,
    TruncatedGaussianPDF,
    TypeBoundHandling,
    TypeDensity,
    TypeDepth,
    TypeLikelihood,
    TypeOneDRule,
    UniformPDF,
    load_grid_from_model,
    make_move,
    moves,
    selftest,
)
from ._grid import make_global_grid, make_sequence_grid
from ._files import HAS_HDF5, load
from ._sampling import DEFAULT_METHOD, MAX_CHAINS, Run, SampleResult, choose_mode, sample
from ._predict import Prediction, predict
from ._priors import Priors
from ._evidence import LogEvidence, estimate_log_evidence
from ._tempered_evidence import Ladder, tempered_log_evidence
from . import diagnostics

from ._core import __version__  # the project's version, set by the build

# Loaded on first use: zeldream.plot brings matplotlib, which `import zeldream` must not.
_LAZY_SUBMODULES = ("plot",)


def __getattr__(name):
    if name in _LAZY_SUBMODULES:
        import importlib

        try:
            return importlib.import_module(f".{name}", __name__)
        except ModuleNotFoundError as error:
            if error.name is None or error.name.startswith(__name__):
                raise
            missing = error.name.split(".")[0]
            raise ImportError(f"ERROR: zeldream.{name} needs {missing} (Debian: python3-{missing})") from error
    raise AttributeError(f"module {__name__!r} has no attribute {name!r}")


def __dir__():
    return sorted(set(globals()) | set(_LAZY_SUBMODULES))

__all__ = [
    "AR1GaussianLikelihood", "AdaptiveMove", "ArchiveMove", "BaseLikelihood", "BasePDF", "BaseUniform",
    "BetaPDF", "CallbackTarget", "CppUniformSampler", "CustomModelWrapper", "DEFAULT_METHOD", "DREAMMove", "MAX_CHAINS",
    "ExponentialPDF", "FittedMove", "GammaPDF", "GaussianLikelihood", "GaussianNoiseLikelihood", "GaussianPDF",
    "HAS_HDF5", "HeteroscedasticGaussianLikelihood", "JointPosteriorFromModel", "LikelihoodZSG", "Model",
    "MultiTryMove",
    "NoiseLikelihood", "PlainMove", "PosteriorFromModel", "Priors", "ProbabilityWeightFunction", "Run",
    "SampleResult", "Sampler", "SeededUniformSampler", "SparseGrid", "StudentTNoiseLikelihood",
    "TruncatedGaussianPDF", "TypeBoundHandling", "TypeDensity", "TypeDepth", "TypeLikelihood",
    "TypeOneDRule", "UniformPDF", "choose_mode", "diagnostics", "load", "load_grid_from_model", "make_global_grid",
    "make_move", "make_sequence_grid", "moves", "sample", "selftest",
    "GeneralizedLikelihood", "Prediction", "SkewExponentialPower", "predict",
    "LogEvidence", "estimate_log_evidence",
    "Ladder", "TemperedMove", "tempered_log_evidence",
]
