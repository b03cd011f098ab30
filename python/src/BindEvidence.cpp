// The evidence (marginal likelihood) from posterior draws by bridge sampling.

#include <pybind11/numpy.h>
#include <pybind11/stl.h>

#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

#include "Bindings.hpp"
#include "NumpyArrays.hpp"
#include "zeldreamBridgeSampling.hpp"
#include "zeldreamSeededUniform.hpp"

namespace ZelDREAMPython {

void bindEvidence(py::module_& m) {
    m.def(
        "estimate_log_evidence_bridge",
        [](ZelDREAM::ProbabilityWeightFunction& target, const DoubleArray& samples, const py::object& seed,
           int numProposalDraws, double degreesOfFreedom) {
            // The shape is read by position below, so the array must have exactly three axes
            // before any of them is used.
            if (samples.ndim() != 3)
                throw std::invalid_argument("ERROR: estimate_log_evidence_bridge(): the draws need the shape "
                                            "(draws, chains, dimensions)");
            // The estimator counts in int while NumPy's axis lengths are wider, so each one goes
            // through checkedInt(), with a name for the message.
            const int s = checkedInt(samples.shape(0), "draws"), n = checkedInt(samples.shape(1), "chains"),
                      d = checkedInt(samples.shape(2), "dimensions");
            // The estimator receives a bare pointer and these counts. With a mismatched d it would
            // step through the draws at the wrong stride, so the target's own dimension decides.
            if (d != target.getNumDimensions())
                throw std::invalid_argument("ERROR: estimate_log_evidence_bridge(): the draws have " +
                                            std::to_string(d) + " coordinates, the target " +
                                            std::to_string(target.getNumDimensions()));
            // A C++ copy taken under the GIL, so the long computation below does not depend on the
            // caller's array staying unchanged.
            const std::vector<double> draws = toVector(samples);
            // checkedSeed() works on a Python object and may raise, so it has to run before the
            // GIL is released. A fresh source per call makes equal seeds start from equal
            // generator states.
            const ZelDREAM::SeededUniformSampler source(checkedSeed(seed));
            ZelDREAM::BridgeSamplingSettings settings;
            settings.numProposalDraws = numProposalDraws;
            settings.degreesOfFreedom = degreesOfFreedom;
            ZelDREAM::BridgeSamplingDetails details;
            ZelDREAM::LogEvidenceEstimate estimate;
            {
                // Only the estimate runs without the GIL; it is taken back at the end of the
                // block, or when an exception leaves it, before the dictionary is built.
                py::gil_scoped_release release;
                estimate = ZelDREAM::estimateLogEvidenceBridge(target, draws.data(), s, n, source, settings,
                                                               &details);
            }
            // The details object was filled through the pointer passed above, so these entries
            // describe the same run as log_z and se.
            py::dict result;
            result["log_z"] = estimate.logZ;
            result["se"] = estimate.standardError;
            result["method"] = estimate.method;
            result["num_iterations"] = details.numIterations;
            result["num_bridge_draws"] = details.numBridgeDraws;
            result["effective_bridge_draws"] = details.effectiveBridgeDraws;
            result["num_proposal_draws"] = details.numProposalDraws;
            result["num_proposal_draws_outside"] = details.numProposalDrawsOutside;
            return result;
        },
        py::arg("target"), py::arg("samples"), py::arg("seed") = 0, py::arg("num_proposal_draws") = 0,
        py::arg("degrees_of_freedom") = std::numeric_limits<double>::infinity(),
        "log Z of the target from its posterior draws (draws, chains, d) by bridge sampling: the first half "
        "of every chain fits a normal (or Student-t) proposal, the rest enters the bridge. Returns a dict "
        "with log_z, se, method and the counts the estimate rests on.");
}

} // namespace ZelDREAMPython
