// zeldream._core: the C++ side of the zeldream package.

#include "Bindings.hpp"

PYBIND11_MODULE(_core, m) {
    m.doc() = "ZelDREAM: DREAM Markov chain Monte Carlo sampling (C++ core of the zeldream package)";
    m.attr("__version__") = ZELDREAM_VERSION;
    using namespace ZelDREAMPython;
    // pybind11 refuses a class whose C++ base is not registered yet and converts default arguments
    // at definition, so check for such dependencies before reordering these calls.
    bindUniformSources(m);
    bindDistributions(m);
    bindLikelihoods(m);
    bindSparseGrid(m);
    bindTargets(m);
    bindNoiseLikelihoods(m);
    bindPredictive(m);
    bindMoves(m);
    bindSampler(m);
    bindDiagnostics(m);
    bindSelfTest(m);
    bindSampleFiles(m);
    bindEvidence(m);
}
