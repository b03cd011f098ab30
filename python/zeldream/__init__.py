"""ZelDREAM for Python: DREAM Markov chain Monte Carlo with numpy arrays in and out.

The sampling loop runs in C++ (the GIL is released while it works and held only around your
callbacks). One call does the common job::

    import numpy as np, zeldream
    result = zeldream.sample(lambda x: -0.5 * np.sum(x * x, axis=1), [-10] * 3, [10] * 3, seed=1)
    result.summary()

``sample`` returns a :class:`SampleResult` (samples, log densities, acceptance, R-hat and ESS);
:mod:`zeldream.plot` draws trace and pair plots; the low-level classes (``Sampler``, the
distributions, ``SeededUniformSampler``, ``GaussianLikelihood``, ``PosteriorFromModel``,
``LikelihoodZSG``, ``SparseGrid``, the moves ``PlainMove``, ``AdaptiveMove``, ``ArchiveMove``, the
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
    DREAMMove,
    ExponentialPDF,
    GammaPDF,
    GaussianLikelihood,
    GaussianNoiseLikelihood,
    GaussianPDF,
    HeteroscedasticGaussianLikelihood,
    JointPosteriorFromModel,
    LikelihoodZSG,
    Model,
    NoiseLikelihood,
    PlainMove,
    PosteriorFromModel,
    ProbabilityWeightFunction,
    Sampler,
    SeededUniformSampler,
    SparseGrid,
    StudentTNoiseLikelihood,
    TruncatedGaussianPDF,
    TypeBoundHandling,
    TypeDensity,
    TypeDepth,
    TypeLikelihood,
    TypeOneDRule,
    UniformPDF,
    moves,
    selftest,
)
from ._grid import make_global_grid, make_sequence_grid
from ._files import HAS_HDF5, load
from ._sampling import DEFAULT_METHOD, MAX_CHAINS, Run, SampleResult, sample
from . import diagnostics

__version__ = Sampler.get_version() + ".0"

__all__ = [
    "AR1GaussianLikelihood", "AdaptiveMove", "ArchiveMove", "BaseLikelihood", "BasePDF", "BaseUniform",
    "BetaPDF", "CallbackTarget", "CppUniformSampler", "CustomModelWrapper", "DEFAULT_METHOD", "DREAMMove", "MAX_CHAINS",
    "ExponentialPDF", "GammaPDF", "GaussianLikelihood", "GaussianNoiseLikelihood", "GaussianPDF",
    "HAS_HDF5", "HeteroscedasticGaussianLikelihood", "JointPosteriorFromModel", "LikelihoodZSG", "Model",
    "NoiseLikelihood", "PlainMove", "PosteriorFromModel", "ProbabilityWeightFunction", "Run",
    "SampleResult", "Sampler", "SeededUniformSampler", "SparseGrid", "StudentTNoiseLikelihood",
    "TruncatedGaussianPDF", "TypeBoundHandling", "TypeDensity", "TypeDepth", "TypeLikelihood",
    "TypeOneDRule", "UniformPDF", "diagnostics", "load", "make_global_grid", "make_sequence_grid",
    "moves", "sample", "selftest",
]
