// Likelihoods with noise parameters of their own and the joint posterior over the model's and
// the noise's parameters.

#include <pybind11/numpy.h>
#include <pybind11/stl.h>

#include <string>
#include <vector>

#include "Bindings.hpp"
#include "KeptObjects.hpp"
#include "NumpyArrays.hpp"
#include "ZelvarionSparseGrid.hpp"
#include "zeldreamJointPosteriorFromModel.hpp"
#include "zeldreamNoiseLikelihood.hpp"

namespace ZelDREAMPython {

using ZelDREAM::NoiseLikelihood;
using BoundJointPosterior = KeepingTarget<ZelDREAM::JointPosteriorFromModel>;

namespace {

//! The replicate count of data holding whole samples of `outputs` values (the C++ constructors
//! refuse counts below one).
int numReplicates(const DoubleArray& data, int outputs) {
    // This check comes first because the remainder below would divide by zero for outputs = 0,
    // which is undefined in C++. An empty groups list also ends here, since its length is passed
    // as outputs.
    if (outputs < 1)
        throw std::invalid_argument("ERROR: a noise likelihood needs at least one output");
    // Only the total number of values counts, not the array's shape: with outputs = 3, a flat
    // array of 6 values and a (2, 3) array both give 2 samples, while 7 values are refused because
    // 7 % 3 = 1. An empty array passes with a count of 0, which is left to the constructors.
    if (data.size() % outputs != 0)
        throw std::invalid_argument("ERROR: the data need whole samples of " + std::to_string(outputs) +
                                    " values");
    return checkedInt(data.size() / outputs, "data samples");
}

// Evaluates a batch through the C++ interface, which fills a vector, and hands the result back as
// a flat numpy array.
py::array_t<double> likelihoodValues(const NoiseLikelihood& self, const DoubleArray& model,
                                     const DoubleArray& parameters, bool useLogForm) {
    // The count must be settled from both arrays before the call below, because getLikelihood gets
    // bare pointers and a row count, with no array lengths to check against.
    const int count = countModelEvaluations(model, self.getNumOutputs(), parameters, self.getNumParameters());
    std::vector<double> result;
    self.getLikelihood(count, model.data(), parameters.data(), result, useLogForm);
    return newFlatArray(result);
}

// Shared by the constructors that take a plain number of outputs. They receive only data.data(),
// with nothing that keeps the numpy array alive, so the copy promised here is what lets a caller
// drop the array afterwards.
const char* const dataDoc = "data: (num_data, n) replicate observations (copied).";

} // namespace

// Order matters: pybind11 needs a base class registered before its subclasses, so NoiseLikelihood
// comes first, and ProbabilityWeightFunction must already be registered when this function runs.
void bindNoiseLikelihoods(py::module_& m) {
    // No constructor is bound, so Python code gets instances through the subclasses below, which
    // inherit these three methods.
    py::class_<NoiseLikelihood>(
        m, "NoiseLikelihood",
        "A normalised likelihood of n model outputs with k noise parameters of its own, for "
        "JointPosteriorFromModel. A noise parameter outside its support gives -inf, never NaN.")
        .def("get_num_outputs", &NoiseLikelihood::getNumOutputs)
        .def("get_num_parameters", &NoiseLikelihood::getNumParameters)
        .def("get_likelihood", &likelihoodValues, py::arg("model"), py::arg("parameters"),
             py::arg("log_form") = true,
             "Log likelihood (or likelihood) of each row of model (count, n) with the noise parameters "
             "of the same row of parameters (count, k).");

    // The two constructors are overloads that pybind11 tries in order: an integer first argument
    // selects the single sigma, a sequence of integers the grouped form.
    py::class_<ZelDREAM::GaussianNoiseLikelihood, NoiseLikelihood>(
        m, "GaussianNoiseLikelihood",
        "Independent Gaussian noise of unknown standard deviation: parameters (sigma,), or one sigma "
        "per group of outputs.")
        .def(py::init([](int outputs, const DoubleArray& data) {
                 return new ZelDREAM::GaussianNoiseLikelihood(outputs, numReplicates(data, outputs),
                                                              data.data());
             }),
             py::arg("outputs"), py::arg("data"), dataDoc)
        .def(py::init([](const std::vector<int>& groups, const DoubleArray& data) {
                 // The number of outputs is the length of groups, not the number of distinct
                 // sigmas: groups [0, 0, 1] means 3 outputs and 2 sigmas, so 12 data values make 4
                 // replicates.
                 const int outputs = checkedInt(static_cast<py::ssize_t>(groups.size()), "outputs");
                 return new ZelDREAM::GaussianNoiseLikelihood(groups, numReplicates(data, outputs),
                                                              data.data());
             }),
             py::arg("groups"), py::arg("data"),
             "groups[i]: the sigma of output i (groups 0 .. G-1, each with an output); parameters "
             "(sigma_0, ..., sigma_{G-1}).");

    py::class_<ZelDREAM::StudentTNoiseLikelihood, NoiseLikelihood>(
        m, "StudentTNoiseLikelihood",
        "Independent Student-t noise of unknown scale s: parameters (s,) with degrees_of_freedom fixed "
        "(> 0), or (s, nu) with degrees_of_freedom 0 (nu sampled).")
        .def(py::init([](int outputs, double degreesOfFreedom, const DoubleArray& data) {
                 // degreesOfFreedom goes to the constructor unchecked here. The choice also sets
                 // the width k that get_likelihood expects of its parameters: 1 when fixed, 2 when
                 // nu is sampled.
                 return new ZelDREAM::StudentTNoiseLikelihood(outputs, degreesOfFreedom,
                                                              numReplicates(data, outputs), data.data());
             }),
             py::arg("outputs"), py::arg("degrees_of_freedom"), py::arg("data"), dataDoc);

    // For a = 0.1, b = 0.05 and a model output of -2, sigma is 0.1 + 0.05 * 2 = 0.2. The limits on
    // a and b keep sigma above zero even where the output is 0.
    py::class_<ZelDREAM::HeteroscedasticGaussianLikelihood, NoiseLikelihood>(
        m, "HeteroscedasticGaussianLikelihood",
        "Independent Gaussian noise with sigma_i = a + b abs(f_i): parameters (a, b), a > 0, b >= 0.")
        .def(py::init([](int outputs, const DoubleArray& data) {
                 return new ZelDREAM::HeteroscedasticGaussianLikelihood(outputs, numReplicates(data, outputs),
                                                                        data.data());
             }),
             py::arg("outputs"), py::arg("data"), dataDoc);

    // The order of the outputs carries meaning here, as each residual is tied to its neighbour.
    // Sigma is not the overall spread: a stationary AR(1) process has standard deviation sigma /
    // sqrt(1 - rho^2), so sigma = 0.3 with rho = 0.8 gives 0.5.
    py::class_<ZelDREAM::AR1GaussianLikelihood, NoiseLikelihood>(
        m, "AR1GaussianLikelihood",
        "Gaussian noise with AR(1) residuals along the outputs: parameters (sigma, rho), sigma > 0 the "
        "innovation standard deviation, -1 < rho < 1.")
        .def(py::init([](int outputs, const DoubleArray& data) {
                 return new ZelDREAM::AR1GaussianLikelihood(outputs, numReplicates(data, outputs),
                                                            data.data());
             }),
             py::arg("outputs"), py::arg("data"), dataDoc);

    py::class_<BoundJointPosterior, ZelDREAM::ProbabilityWeightFunction>(
        m, "JointPosteriorFromModel",
        "Target over z = (theta, phi), theta the model's d parameters, phi the likelihood's k noise "
        "parameters: L(model(theta), phi) * prod_j p_j(z_j). Every coordinate needs a prior (a grid's "
        "theta coordinates start with its domain's); bounds and starting points come from them. Keeps "
        "its grid or model, likelihood and priors alive.",
        garbageCollected<BoundJointPosterior>())
        .def(py::init([](py::object source, py::object likelihood) {
                 // The cast throws for an object of another type, and does so before the posterior
                 // is allocated. The pointer is borrowed from the Python object.
                 const NoiseLikelihood* noise = likelihood.cast<const NoiseLikelihood*>();
                 // A grid is recognised by its type; anything else must cast to a
                 // CustomModelWrapper, or the cast throws.
                 BoundJointPosterior* posterior =
                     py::isinstance<ZelGrid::ZelvarionSparseGrid>(source)
                         ? new BoundJointPosterior(source.cast<const ZelGrid::ZelvarionSparseGrid*>(), noise)
                         : new BoundJointPosterior(source.cast<const ZelDREAM::CustomModelWrapper*>(), noise);
                 // The posterior was built from raw pointers into these two Python objects, so it
                 // has to hold references to them; otherwise Python could free them once the
                 // caller drops its own.
                 posterior->kept.keep("model", source);
                 posterior->kept.keep("likelihood", likelihood);
                 return posterior;
             }),
             py::arg("model"), py::arg("likelihood"),
             "model: a SparseGrid or a Model; likelihood: a NoiseLikelihood.")
        .def("get_num_model_parameters", &BoundJointPosterior::getNumModelParameters)
        .def("get_num_noise_parameters", &BoundJointPosterior::getNumNoiseParameters)
        .def(
            "overwrite_pdf",
            [](BoundJointPosterior& self, int dimension, py::object prior) {
                // The new prior is installed before the kept reference changes. If overwritePDF
                // throws, the kept objects stay as they were, still matching the prior in use.
                self.overwritePDF(dimension, prior.cast<ZelDREAM::BasePDF*>());
                // The key holds the coordinate, so each one has its own entry: with d = 2, "prior
                // 2" belongs to phi_0.
                self.kept.keep("prior " + std::to_string(dimension), prior);
            },
            py::arg("dimension"), py::arg("prior"),
            "The prior of coordinate dimension: theta_j below d, phi_{j-d} from d on.");
}

} // namespace ZelDREAMPython
