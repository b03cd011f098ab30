// The generalized likelihood, the skew exponential power density, residual draws of every noise
// likelihood and posterior predictive draws.

#include <pybind11/numpy.h>
#include <pybind11/stl.h>

#include <cstdint>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "Bindings.hpp"
#include "NumpyArrays.hpp"
#include "zeldreamGeneralizedLikelihood.hpp"
#include "zeldreamPosteriorPredictive.hpp"
#include "zeldreamSeededUniform.hpp"

namespace ZelDREAMPython {

using ZelDREAM::GeneralizedLikelihood;
using ZelDREAM::NoiseLikelihood;

namespace {

//! The uniform source a `seed` argument names: a BaseUniform as it is (its stream continues), an
//! int as the seed of a new SeededUniformSampler, None as a seed from the operating system.
struct Source {
    // Takes one of two paths: a BaseUniform is borrowed and owned stays null, while an int or None
    // builds a sampler held in owned. The borrowed object has to outlive this Source, which holds
    // here because the binding's own argument keeps it for the whole call.
    explicit Source(const py::object& seed) {
        if (py::isinstance<ZelDREAM::BaseUniform>(seed)) {
            uniform = seed.cast<const ZelDREAM::BaseUniform*>();
            return;
        }
        std::uint64_t value;
        if (seed.is_none()) {
            std::random_device device;
            // The first device value fills the upper 32 bits and the second the lower ones. The
            // cast comes before the shift because shifting a 32-bit unsigned value by 32 places is
            // undefined.
            value = (static_cast<std::uint64_t>(device()) << 32) ^ device();
        } else {
            // Whatever is neither a BaseUniform nor None ends up here, so checkedSeed decides
            // which Python values count as a seed.
            value = checkedSeed(seed);
        }
        owned = std::make_unique<ZelDREAM::SeededUniformSampler>(value);
        uniform = owned.get();
    }
    // Null when the caller passed its own source. As a unique_ptr it also makes Source
    // non-copyable, so no copy can be left with a uniform pointer into a sampler that another
    // Source destroys.
    std::unique_ptr<ZelDREAM::SeededUniformSampler> owned;
    // Set on both paths of the constructor, so the draw code dereferences it without a check.
    const ZelDREAM::BaseUniform* uniform = nullptr;
};

//! One replicate per row of model (count, n) with the noise parameters of the same row.
py::array_t<double> drawRows(const NoiseLikelihood& self, const DoubleArray& model,
                             const DoubleArray& parameters, const py::object& seed, bool observations) {
    const int n = self.getNumOutputs(), k = self.getNumParameters();
    // The pointer arithmetic in the loop relies on this count: count rows of n values in model and
    // count rows of k values in parameters.
    const int count = countModelEvaluations(model, n, parameters, k);
    // Built once, ahead of the loop, so the rows consume one stream in succession. A Source made
    // per row would restart an int seed each time and give the rows the same random numbers.
    const Source source(seed);
    // Both factors are widened before the product: 100000 rows of 50000 outputs are 5000000000
    // values, beyond a 32-bit int.
    std::vector<double> result(static_cast<std::size_t>(count) * static_cast<std::size_t>(n));
    for (int j = 0; j < count; ++j) {
        // Rows lie one after another, so with n = 3 row j = 2 starts at element 6. The parameters
        // use the same scheme with stride k.
        const double* f = model.data() + static_cast<std::size_t>(j) * n;
        const double* phi = parameters.data() + static_cast<std::size_t>(j) * k;
        double* out = result.data() + static_cast<std::size_t>(j) * n;
        if (observations)
            self.drawObservations(f, phi, *source.uniform, out);
        else
            self.drawResiduals(f, phi, *source.uniform, out);
    }
    return newArray(result, {static_cast<py::ssize_t>(count), static_cast<py::ssize_t>(n)});
}

//! Settings from the Python keywords: `fixed` maps parameter names to values.
ZelDREAM::GeneralizedLikelihoodSettings settingsFrom(int order, const std::map<std::string, double>& fixed,
                                                     bool boxCox, double shift) {
    ZelDREAM::GeneralizedLikelihoodSettings settings;
    settings.arOrder = order;
    settings.boxCox = boxCox;
    settings.boxCoxShift = shift;
    // One empty optional per autoregressive coefficient: order 0 gives none, order 2 gives two,
    // and an entry left empty means the coefficient is not fixed. The lower bound matters because
    // a negative order would wrap to a huge size in the cast.
    if (order >= 0 && order <= 2)
        settings.phi.assign(static_cast<std::size_t>(order), std::nullopt);
    // Map keys are unique, so no setting is assigned twice. They come in sorted order, so with
    // several unknown names the error reports the first in that order.
    for (const auto& entry : fixed) {
        const std::string& name = entry.first;
        // A name counts only if the chosen model has that parameter: phi_2 with order 1, or lambda
        // without boxCox, falls through to the throw just as a misspelt name does. pybind11 turns
        // the exception into ValueError.
        if (name == "sigma0")
            settings.sigma0 = entry.second;
        else if (name == "sigma1")
            settings.sigma1 = entry.second;
        else if (name == "beta")
            settings.beta = entry.second;
        else if (name == "xi")
            settings.xi = entry.second;
        else if (name == "phi_1" && order >= 1)
            settings.phi[0] = entry.second;
        else if (name == "phi_2" && order >= 2)
            settings.phi[1] = entry.second;
        else if (name == "lambda" && boxCox)
            settings.lambda = entry.second;
        else
            throw std::invalid_argument("ERROR: GeneralizedLikelihood(): '" + name +
                                        "' is not a parameter of this likelihood");
    }
    return settings;
}

// Number of rows of the given width in values, judged by the total size alone: 12 values with 4
// columns give 3, 13 values throw, and an empty array gives 0. The caller must ensure columns >=
// 1, since it is the divisor.
int wholeRows(const DoubleArray& values, int columns, const char* what) {
    if (values.size() % columns != 0)
        throw std::invalid_argument(std::string("ERROR: ") + what + " need " + std::to_string(columns) +
                                    " values each");
    return checkedInt(values.size() / columns, what);
}

} // namespace

// Needs NoiseLikelihood registered in m beforehand: it is looked up there to receive the draw
// methods and is also the base class of GeneralizedLikelihood. Without it the attribute lookup
// raises.
void bindPredictive(py::module_& m) {
    // Wraps the existing Python class in a typed handle, so methods can be added without
    // registering the type a second time. reinterpret_borrow takes its own reference but does not
    // check the type.
    py::class_<NoiseLikelihood> noise =
        py::reinterpret_borrow<py::class_<NoiseLikelihood>>(m.attr("NoiseLikelihood"));
    // Both methods share drawRows and differ only in its last flag. Defined on the base class,
    // they are inherited by GeneralizedLikelihood in Python.
    noise
        .def(
            "draw",
            [](const NoiseLikelihood& self, const DoubleArray& model, const DoubleArray& parameters,
               const py::object& seed) { return drawRows(self, model, parameters, seed, false); },
            py::arg("model"), py::arg("parameters"), py::arg("seed") = py::none(),
            "Residuals y - f drawn from the error model: one replicate (count, n) per row of model (count, "
            "n) "
            "with the noise parameters of the same row. seed: an int, None (fresh entropy) or a uniform "
            "source whose stream continues.")
        .def(
            "draw_observations",
            [](const NoiseLikelihood& self, const DoubleArray& model, const DoubleArray& parameters,
               const py::object& seed) { return drawRows(self, model, parameters, seed, true); },
            py::arg("model"), py::arg("parameters"), py::arg("seed") = py::none(),
            "Simulated data f + residuals (mapped back to the data's scale by a transformed likelihood), as "
            "draw.");

    py::class_<ZelDREAM::SkewExponentialPower>(
        m, "SkewExponentialPower",
        "The standardised skew exponential power density SEP(beta, xi): zero mean, unit variance, kurtosis "
        "-1 < beta <= 1 (0 Gaussian, 1 Laplace), skew xi > 0 (1 symmetric).")
        .def(py::init<double, double>(), py::arg("beta"), py::arg("xi"))
        .def_property_readonly("beta", &ZelDREAM::SkewExponentialPower::getBeta)
        .def_property_readonly("xi", &ZelDREAM::SkewExponentialPower::getXi)
        .def(
            "log_density",
            [](const ZelDREAM::SkewExponentialPower& self, const DoubleArray& a) {
                // Sized by the total number of elements, so input of any shape is accepted and its
                // shape dropped: a (2, 3) array gives 6 values.
                std::vector<double> values(static_cast<std::size_t>(a.size()));
                for (std::size_t i = 0; i < values.size(); ++i)
                    values[i] = self.logDensity(a.data()[i]);
                return newFlatArray(values);
            },
            py::arg("a"), "log p(a) of every value of a, as a flat array.")
        .def(
            "draw",
            [](const ZelDREAM::SkewExponentialPower& self, py::ssize_t count, const py::object& seed) {
                // Checked ahead of the cast to size_t, where -1 would become an enormous length. A
                // count of 0 passes and returns an empty array.
                if (count < 0)
                    throw std::invalid_argument("ERROR: SkewExponentialPower.draw() needs count >= 0");
                const Source source(seed);
                std::vector<double> values(static_cast<std::size_t>(count));
                for (double& v : values)
                    v = self.draw(*source.uniform);
                return newFlatArray(values);
            },
            py::arg("count"), py::arg("seed") = py::none(), "count draws as a flat array.");

    py::class_<GeneralizedLikelihood, NoiseLikelihood>(
        m, "GeneralizedLikelihood",
        "The generalized likelihood of Schoups and Vrugt (2010): residuals e_t = y_t - f_t along the outputs "
        "pass "
        "an AR(p) filter, Phi_p(B) e_t = sigma_t a_t with sigma_t = sigma0 + sigma1 f_t and a_t standardised "
        "skew exponential power SEP(beta, xi). Parameters (sigma0, sigma1, beta, xi, phi_1, ..., phi_p[, "
        "lambda]), "
        "those in `fixed` left out; lambda is the Box-Cox exponent of a transformed output (box_cox=True).")
        .def(py::init([](int outputs, const DoubleArray& data, int arOrder,
                         const std::map<std::string, double>& fixed, bool boxCox, double shift) {
                 // Has to precede wholeRows, which divides by outputs.
                 if (outputs < 1)
                     throw std::invalid_argument("ERROR: a noise likelihood needs at least one output");
                 // The replicate count follows from the data: 20 values with outputs = 5 make 4
                 // series.
                 const int replicates = wholeRows(data, outputs, "the data");
                 // pybind11 takes ownership of the returned pointer. settingsFrom is evaluated
                 // before the constructor runs, so a bad name in fixed throws without an object
                 // being built.
                 return new GeneralizedLikelihood(outputs, replicates, data.data(),
                                                  settingsFrom(arOrder, fixed, boxCox, shift));
             }),
             py::arg("outputs"), py::arg("data"), py::arg("ar_order") = 0,
             py::arg("fixed") = std::map<std::string, double>(), py::arg("box_cox") = false,
             py::arg("shift") = 0.0,
             "data: (num_data, n) replicate series (copied). fixed: {name: value} for parameters not sampled "
             "(names sigma0, sigma1, beta, xi, phi_1, phi_2, lambda). box_cox: transform data and outputs by "
             "((v + shift)^lambda - 1) / lambda, the Jacobian included.")
        .def("get_ar_order", &GeneralizedLikelihood::getArOrder)
        .def_property_readonly("parameter_names", &GeneralizedLikelihood::getParameterNames,
                               "Names of the sampled parameters, in order.")
        .def(
            "full_parameters",
            [](const GeneralizedLikelihood& self, const DoubleArray& parameters) {
                // getFullParameters receives a bare pointer and cannot see the length, so it is
                // checked here. Only sampled parameters count: with order 1 and beta fixed, 4
                // values go in and 5 come out.
                if (parameters.size() != self.getNumParameters())
                    throw std::invalid_argument("ERROR: full_parameters() needs " +
                                                std::to_string(self.getNumParameters()) + " values");
                return newFlatArray(self.getFullParameters(parameters.data()));
            },
            py::arg("parameters"),
            "(sigma0, sigma1, beta, xi, phi_1 .. phi_p[, lambda]) with the fixed values filled in.")
        .def(
            "innovations",
            [](const GeneralizedLikelihood& self, const DoubleArray& model, const DoubleArray& parameters) {
                const int n = self.getNumOutputs();
                // Exactly one model row is accepted, unlike draw, which takes many. The same row
                // is compared with every replicate of the data held by the likelihood.
                if (model.size() != n || parameters.size() != self.getNumParameters())
                    throw std::invalid_argument(
                        "ERROR: innovations() needs one model output row of " + std::to_string(n) +
                        " and its " + std::to_string(self.getNumParameters()) + " noise parameters");
                const std::vector<double> a = self.getInnovations(model.data(), parameters.data());
                return newRowsArray(a, n);
            },
            py::arg("model"), py::arg("parameters"),
            "The standardised innovations a_t of the data, (num_data, n), at one model output row and its "
            "parameters: SEP(beta, xi) draws when the error model holds.");

    m.def(
        "posterior_predictive",
        [](const DoubleArray& samples, const ZelDREAM::CustomModelWrapper& model,
           const py::object& likelihood, int draws, const py::object& seed) {
            // The number of dimensions is read from the second axis, and a flat array would leave
            // it open: 6 values could be 2 points in 3 dimensions or 3 points in 2.
            if (samples.ndim() != 2)
                throw std::invalid_argument(
                    "ERROR: posterior_predictive() needs samples of shape (points, dimensions)");
            // None becomes a null pointer, which asks for model outputs without noise. An object
            // of another type makes the cast throw.
            const NoiseLikelihood* noise =
                likelihood.is_none() ? nullptr : likelihood.cast<const NoiseLikelihood*>();
            const int dimensions = checkedInt(samples.shape(1), "dimensions");
            const Source source(seed);
            const std::vector<double> flat(samples.data(), samples.data() + samples.size());
            // Runs with the GIL held, so other Python threads wait until all draws are done.
            const ZelDREAM::PosteriorPredictive result =
                ZelDREAM::posteriorPredictive(flat, dimensions, model, noise, draws, *source.uniform);
            py::dict out;
            // Converted element by element to ssize_t, which gives NumPy an index-sized integer
            // array. The array constructor copies the buffer, so this local vector may go out of
            // scope.
            std::vector<py::ssize_t> rows(result.sampleRows.begin(), result.sampleRows.end());
            out["rows"] = py::array_t<py::ssize_t>(static_cast<py::ssize_t>(rows.size()), rows.data());
            const std::vector<py::ssize_t> shape = {result.numDraws, result.numOutputs};
            out["outputs"] = newArray(result.outputs, shape);
            // The key is present in either case, with None standing for an empty result. Both
            // branches are wrapped as py::object because the conditional operator needs one common
            // type.
            out["observations"] = result.observations.empty()
                                      ? py::object(py::none())
                                      : py::object(newArray(result.observations, shape));
            return out;
        },
        py::arg("samples"), py::arg("model"), py::arg("likelihood"), py::arg("draws"),
        py::arg("seed") = py::none(),
        "Posterior predictive draws (C++ posteriorPredictive): evenly spaced rows of samples (points, D), "
        "the "
        "model's outputs there and, with a likelihood, one replicate of noise each. Returns a dict with "
        "rows, "
        "outputs (draws, n) and observations (draws, n) or None.");
}

} // namespace ZelDREAMPython
