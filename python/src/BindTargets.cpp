// Likelihoods, the sparse grid, and the sampler's targets: the callback target, models,
// PosteriorFromModel and LikelihoodZSG.

#include <pybind11/numpy.h>
#include <pybind11/stl.h>

#include <algorithm>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "Bindings.hpp"
#include "CallbackTarget.hpp"
#include "KeptObjects.hpp"
#include "ModelCallback.hpp"
#include "NumpyArrays.hpp"
#include "ZelvarionDREAM.hpp"
#include "ZelvarionSparseGrid.hpp"
#include "zeldreamLoadGridFromModel.hpp"

namespace ZelDREAMPython {

using ZelDREAM::ProbabilityWeightFunction;
using ZelGrid::ZelvarionSparseGrid;

namespace {

//! GaussianLikelihood that remembers its output count, so batches can be checked before the C++
//! side reads them.
class BoundGaussianLikelihood : public ZelDREAM::GaussianLikelihood {
public:
    // The outputs value goes both to the base class and to the copy kept here, so the two can't
    // disagree. The covariance and data arrive as bare pointers, so their lengths must be checked
    // by the caller; the Python constructor in bindLikelihoods does that.
    BoundGaussianLikelihood(int outputs, ZelDREAM::TypeLikelihood type, const double* covariance, int numData,
                            const double* data)
        : GaussianLikelihood(outputs, type, covariance, numData, data), numOutputs(outputs) {}
    int getNumOutputs() const { return numOutputs; }

private:
    // Divisor for batch sizes in get_likelihood, so it must be at least 1; the Python constructor
    // refuses smaller values before it builds the object.
    int numOutputs;
};

using BoundPosterior = KeepingTarget<ZelDREAM::PosteriorFromModel>;
using BoundLikelihoodZSG = KeepingTarget<ZelDREAM::LikelihoodZSG>;

// Accepts a name or the bound enum. Strings are handled first so that a misspelt name gets a
// message listing the valid ones; other objects go to the pybind11 cast, which throws if they are
// not a TypeLikelihood.
ZelDREAM::TypeLikelihood likelihoodType(const py::object& type) {
    if (py::isinstance<py::str>(type)) {
        const std::string name = type.cast<std::string>();
        if (name == "scalar")
            return ZelDREAM::covariance_scalar;
        if (name == "diagonal")
            return ZelDREAM::covariance_diagonal;
        if (name == "full")
            return ZelDREAM::covariance_full;
        throw std::invalid_argument("ERROR: the covariance type is 'scalar', 'diagonal' or 'full', not '" +
                                    name + "'");
    }
    return type.cast<ZelDREAM::TypeLikelihood>();
}

//! The number of covariance values a type reads for n outputs.
py::ssize_t covarianceLength(ZelDREAM::TypeLikelihood type, py::ssize_t n) {
    // For n = 3 this gives 1, 3 or 9. The count is computed in py::ssize_t, so that n * n is not
    // cut to int before it is compared with an array size.
    switch (type) {
        case ZelDREAM::covariance_scalar:
            return 1;
        case ZelDREAM::covariance_diagonal:
            return n;
        case ZelDREAM::covariance_full:
            return n * n;
    }
    // Reached when the enum holds a value outside the three cases, and keeps the function from
    // ending without a return value.
    throw std::invalid_argument("ERROR: unknown covariance type");
}

//! Whole points of d coordinates in an array: its size divided by d (refuses a remainder).
int wholePoints(const DoubleArray& x, int d) {
    // Must come before the remainder below, since dividing by zero is undefined behaviour.
    if (d < 1)
        throw std::runtime_error("ERROR: the target has no dimensions");
    // Looks at the total size and not at the shape: with d = 3, 12 values are 4 points whether
    // flat or (4, 3), and 10 values are refused. A (2, 3) array given for d = 2 therefore passes
    // as 3 points. An empty array is 0 points.
    if (x.size() % d != 0)
        throw std::invalid_argument("ERROR: the points need " + std::to_string(d) + " coordinates each");
    return checkedInt(x.size() / d, "points");
}

// Evaluates through either of the two forms a target may offer: the vector form is tried first,
// and the array form is used if that leaves the values empty. Serves each target class bound
// below, as they inherit the method from the common base.
py::array_t<double> evaluateTarget(ProbabilityWeightFunction& target, const DoubleArray& x, bool useLogForm) {
    const int d = target.getNumDimensions();
    const int k = wholePoints(x, d);
    // Copied while the GIL is still held, so the evaluation reads memory that no other Python
    // thread can change once the lock is released.
    std::vector<double> points = toVector(x);
    std::vector<double> values;
    {
        // The inner scope ends the release before any numpy array is built, and the destructor
        // takes the GIL back also when the target throws.
        py::gil_scoped_release release;
        target.evaluate(points, values, useLogForm);
        // Empty values for k > 0 mean that the vector form gave no result. The array form writes
        // through a bare pointer, so the vector must have its k entries beforehand. With k = 0 an
        // empty result is already right and no second call is made.
        if (values.empty() && k > 0) {
            values.assign(static_cast<std::size_t>(k), 0.0);
            target.evaluate(k, points.data(), values.data(), useLogForm);
        }
    }
    // The vector form sets the size itself, so it is checked against k before the values are given
    // the shape (k,).
    if (values.size() != static_cast<std::size_t>(k))
        throw std::runtime_error("ERROR: the target returned a wrong number of values");
    return newArray(values, {static_cast<py::ssize_t>(k)});
}

// Asks for bounds in the vector form and, if that leaves them empty, in the array form. The flags
// are then fetched in the same form that worked for the bounds, so the four results come from one
// set of overloads.
py::tuple domainBounds(ProbabilityWeightFunction& target) {
    // Clamped at zero because a negative count cast to size_t would turn into a huge allocation.
    const std::size_t d = static_cast<std::size_t>(std::max(target.getNumDimensions(), 0));
    std::vector<bool> lowerFlags(d, false), upperFlags(d, false);
    std::vector<double> lower(d, 0.0), upper(d, 0.0);
    {
        py::gil_scoped_release release;
        target.getDomainBounds(lower, upper);
        // The vectors went in with d entries, so an empty one means the target cleared it. For d =
        // 0 empty is the normal outcome and needs no second attempt.
        if (lower.empty() && d > 0) {
            // Array forms, read the way the sampler reads them.
            lower.assign(d, 0.0);
            // The array overloads write through bare pointers, so both vectors need their d
            // entries back before the calls.
            upper.assign(d, 0.0);
            // std::vector<bool> packs its entries and has no bool pointer to pass, hence the
            // separate arrays, copied over one by one below. The trailing parentheses start them
            // all as false, so an entry the target leaves alone reads as unbounded.
            std::unique_ptr<bool[]> low(new bool[d]()), high(new bool[d]());
            target.getDomainBounds(low.get(), high.get());
            target.getDomainBounds(lower.data(), upper.data());
            for (std::size_t j = 0; j < d; ++j) {
                lowerFlags[j] = low[j];
                upperFlags[j] = high[j];
            }
        } else {
            target.getDomainBounds(lowerFlags, upperFlags);
        }
    }
    // The flags reach Python as lists of bool through the pybind11 STL conversion, the bounds as
    // numpy arrays. This needs the GIL, which the scope above has given back by now.
    return py::make_tuple(lowerFlags, upperFlags, newArray(lower, {static_cast<py::ssize_t>(d)}),
                          newArray(upper, {static_cast<py::ssize_t>(d)}));
}

} // namespace

// BaseLikelihood has to be registered before GaussianLikelihood, because pybind11 refuses a class
// whose named base it does not know yet. bindTargets relies on it too, when it checks and casts
// the likelihood of a posterior.
void bindLikelihoods(py::module_& m) {
    py::enum_<ZelDREAM::TypeLikelihood>(m, "TypeLikelihood")
        .value("covariance_scalar", ZelDREAM::covariance_scalar)
        .value("covariance_diagonal", ZelDREAM::covariance_diagonal)
        .value("covariance_full", ZelDREAM::covariance_full)
        .export_values();

    // Bound without a constructor, so Python can't create one directly; it serves as the common
    // type that PosteriorFromModel accepts.
    py::class_<ZelDREAM::BaseLikelihood>(m, "BaseLikelihood",
                                         "Turns a batch of model outputs into likelihood values.");

    py::class_<BoundGaussianLikelihood, ZelDREAM::BaseLikelihood>(
        m, "GaussianLikelihood",
        "Gaussian likelihood l(m) = -sum_s (v_s - m)' W (v_s - m) + const of data v_s given model output m, "
        "W the inverse covariance (no factor 1/2: pass twice the noise variance for the textbook form).")
        .def(py::init([](int outputs, const py::object& type, const DoubleArray& covariance,
                         const DoubleArray& data) {
                 // The order of checks matters: the type is settled first, then outputs >= 1,
                 // which both the covariance length and the remainder on the data depend on.
                 const ZelDREAM::TypeLikelihood kind = likelihoodType(type);
                 if (outputs < 1)
                     throw std::invalid_argument("ERROR: a likelihood needs at least one output");
                 // Only the total size is compared, so for two outputs a full covariance may come
                 // as (2, 2) or as 4 flat values.
                 if (covariance.size() != covarianceLength(kind, outputs))
                     throw std::invalid_argument("ERROR: the covariance needs " +
                                                 std::to_string(covarianceLength(kind, outputs)) + " values");
                 // With 2 outputs, 6 values make 3 samples and 5 are refused. An empty array has
                 // no remainder and counts as 0 samples.
                 if (data.size() % outputs != 0)
                     throw std::invalid_argument("ERROR: the data need whole samples of " +
                                                 std::to_string(outputs) + " values");
                 const int numData = checkedInt(data.size() / outputs, "data samples");
                 // py::init takes ownership of the returned pointer, so the Python object deletes
                 // it.
                 return new BoundGaussianLikelihood(outputs, kind, covariance.data(), numData, data.data());
             }),
             py::arg("outputs"), py::arg("type"), py::arg("covariance"), py::arg("data"),
             "type: 'scalar' (1 value), 'diagonal' (n) or 'full' (n x n) covariance; data: (num_data, n).")
        .def("get_num_outputs", &BoundGaussianLikelihood::getNumOutputs)
        .def(
            "get_likelihood",
            [](BoundGaussianLikelihood& self, const DoubleArray& model, bool useLogForm) {
                // At least 1 by the constructor's check, so the remainder and the division below
                // are well defined.
                const int n = self.getNumOutputs();
                if (model.size() % n != 0)
                    throw std::invalid_argument("ERROR: the model outputs need " + std::to_string(n) +
                                                " values each");
                const int k = checkedInt(model.size() / n, "model evaluations");
                std::vector<double> result;
                // The model array is read in place, without a copy, and the GIL stays held during
                // the call. The zero and the null pointer stand for no extra data; the samples
                // were given at construction.
                self.getLikelihood(k, model.data(), result, 0, nullptr, useLogForm);
                return newFlatArray(result);
            },
            py::arg("model"), py::arg("log_form") = true,
            "Likelihood (or its log) of each row of a (k, n) array.");
}

// The enums are registered before the class, so that the signatures pybind11 writes into the
// docstrings of the make methods show their Python names. The two make methods release the GIL by
// a call guard, which takes effect after the arguments are converted; their bodies touch no Python
// objects.
void bindSparseGrid(py::module_& m) {
    py::enum_<ZelGrid::TypeDepth>(m, "TypeDepth")
        .value("depth_level", ZelGrid::depth_level)
        .value("depth_total_degree", ZelGrid::depth_total_degree)
        .export_values();
    py::enum_<ZelGrid::TypeOneDRule>(m, "TypeOneDRule")
        .value("rule_clenshaw_curtis", ZelGrid::rule_clenshaw_curtis)
        .value("rule_clenshaw_curtis_interior", ZelGrid::rule_clenshaw_curtis_interior)
        .value("rule_gauss_legendre", ZelGrid::rule_gauss_legendre)
        .value("rule_leja", ZelGrid::rule_leja)
        .value("rule_gauss_laguerre", ZelGrid::rule_gauss_laguerre)
        .value("rule_gauss_laguerre_odd", ZelGrid::rule_gauss_laguerre_odd)
        .value("rule_gauss_hermite", ZelGrid::rule_gauss_hermite)
        .value("rule_gauss_hermite_odd", ZelGrid::rule_gauss_hermite_odd)
        .export_values();

    py::class_<ZelvarionSparseGrid>(
        m, "SparseGrid",
        "Sparse-grid interpolant of m outputs over d inputs: make, read the needed "
        "points, load values there, evaluate.")
        .def(py::init<>())
        .def(
            "make_global_grid",
            [](ZelvarionSparseGrid& self, int dimensions, int outputs, int depth, ZelGrid::TypeDepth type,
               ZelGrid::TypeOneDRule rule) { self.makeGlobalGrid(dimensions, outputs, depth, type, rule); },
            py::arg("dimensions"), py::arg("outputs"), py::arg("depth"), py::arg("type"), py::arg("rule"),
            py::call_guard<py::gil_scoped_release>())
        .def(
            "make_sequence_grid",
            [](ZelvarionSparseGrid& self, int dimensions, int outputs, int depth, ZelGrid::TypeDepth type,
               ZelGrid::TypeOneDRule rule) { self.makeSequenceGrid(dimensions, outputs, depth, type, rule); },
            py::arg("dimensions"), py::arg("outputs"), py::arg("depth"), py::arg("type"), py::arg("rule"),
            py::call_guard<py::gil_scoped_release>())
        .def(
            "set_domain_transform",
            [](ZelvarionSparseGrid& self, const DoubleArray& a, const DoubleArray& b) {
                self.setDomainTransform(toVector(a), toVector(b));
            },
            py::arg("a"), py::arg("b"))
        .def("is_set_domain_transform", &ZelvarionSparseGrid::isSetDomainTransfrom)
        .def("get_domain_transform",
             [](const ZelvarionSparseGrid& self) {
                 std::vector<double> a, b;
                 self.getDomainTransform(a, b);
                 return py::make_tuple(newFlatArray(a), newFlatArray(b));
             })
        .def("get_num_dimensions", &ZelvarionSparseGrid::getNumDimensions)
        .def("get_num_outputs", &ZelvarionSparseGrid::getNumOutputs)
        .def("get_rule", [](const ZelvarionSparseGrid& self) { return static_cast<int>(self.getRule()); })
        .def("get_num_needed", &ZelvarionSparseGrid::getNumNeeded)
        .def(
            "get_needed_points",
            [](const ZelvarionSparseGrid& self) {
                std::vector<double> points;
                // The grid fills a flat vector, point after point; newRowsArray splits it by the
                // number of dimensions.
                self.getNeededPoints(points);
                return newRowsArray(points, self.getNumDimensions());
            },
            "The needed points as an (n, d) array.")
        .def(
            "load_needed_points",
            [](ZelvarionSparseGrid& self, const DoubleArray& values) {
                // The copy must come before the release, as reading the Python array needs the
                // GIL. The release then lasts to the end of the function, which is fine since
                // nothing is returned to Python.
                std::vector<double> flat = toVector(values);
                py::gil_scoped_release release;
                self.loadNeededPoints(flat);
            },
            py::arg("values"), "Values at the needed points, (n, m) or flat.")
        .def("get_num_loaded", &ZelvarionSparseGrid::getNumLoaded)
        .def("get_loaded_points",
             [](const ZelvarionSparseGrid& self) {
                 std::vector<double> points;
                 self.getLoadedPoints(points);
                 return newRowsArray(points, self.getNumDimensions());
             })
        .def(
            "evaluate",
            [](const ZelvarionSparseGrid& self, const DoubleArray& x) {
                // Example: with 2 inputs and 3 outputs, an x of 8 values is k = 4 points, and the
                // result has the shape (4, 3).
                const int d = self.getNumDimensions();
                const int k = wholePoints(x, d);
                std::vector<double> points = toVector(x), y;
                {
                    py::gil_scoped_release release;
                    // Reads the private copy of the points, so the caller's array may change
                    // meanwhile. The vector y starts empty and is sized by the grid.
                    self.evaluateBatch(points, y);
                }
                return newArray(
                    y, {static_cast<py::ssize_t>(k), static_cast<py::ssize_t>(self.getNumOutputs())});
            },
            py::arg("x"), "The interpolant at the rows of a (k, d) array, as a (k, m) array.");
}

// Needs bindLikelihoods and bindSparseGrid to have run, as the posterior casts to their classes.
// Within this function the base classes ProbabilityWeightFunction and CustomModelWrapper come
// before the classes derived from them.
void bindTargets(py::module_& m) {
    py::class_<ProbabilityWeightFunction>(m, "ProbabilityWeightFunction",
                                          "The sampler's target: an unnormalised (log) weight over a box.")
        .def("get_num_dimensions", &ProbabilityWeightFunction::getNumDimensions)
        .def("evaluate", &evaluateTarget, py::arg("x"), py::arg("log_form") = true,
             "Values (log values by default) at the rows of a (k, d) array.")
        .def("get_domain_bounds", &domainBounds,
             "(lower_flags, upper_flags, lower, upper): which sides are bounded, and the bounds.")
        .def(
            "get_initial_sample",
            [](ProbabilityWeightFunction& self) {
                // getInitialSample writes through a bare pointer, so the buffer is given one entry
                // per dimension up front; a negative count is treated as zero.
                std::vector<double> x(static_cast<std::size_t>(std::max(self.getNumDimensions(), 0)));
                {
                    py::gil_scoped_release release;
                    self.getInitialSample(x.data());
                }
                return newFlatArray(x);
            },
            "One starting point.");

    // The target holds a Python callable, and that callable may refer back to the target, for
    // instance through a closure. Reference counts alone never free such a cycle, hence the
    // garbageCollected argument, which the other classes holding Python objects get as well.
    py::class_<CallbackTarget, ProbabilityWeightFunction>(
        m, "CallbackTarget",
        "Log density given by a Python callable over the box [lower, upper] (infinite ends are open). "
        "Vectorised, it gets a new read-only (k, d) float64 array (its own to keep) and returns k "
        "values; otherwise it gets one (d,) point and returns a number.",
        garbageCollected<CallbackTarget>())
        .def(py::init([](py::object function, const DoubleArray& lower, const DoubleArray& upper,
                         bool vectorized, const py::object& seed) {
                 // Checked here so that a wrong argument fails at construction and not at the
                 // first evaluation, deep inside a run.
                 if (!PyCallable_Check(function.ptr()))
                     throw py::type_error("ERROR: the log density must be callable");
                 // The bounds are copied into vectors, so later changes to the caller's arrays
                 // have no effect. checkedSeed throws for a float, a bool or a number outside [0,
                 // 2**64), in which case no target is made.
                 return new CallbackTarget(std::move(function), toVector(lower), toVector(upper), vectorized,
                                           checkedSeed(seed));
             }),
             py::arg("log_density"), py::arg("lower"), py::arg("upper"), py::arg("vectorized") = true,
             py::arg("seed") = 0)
        .def(
            "set_starting_points",
            [](CallbackTarget& self, const DoubleArray& points) { self.setStartingPoints(toVector(points)); },
            py::arg("points"),
            "Points get_initial_sample() hands out in turn (a (k, d) array inside the box), for a box "
            "with open sides whose starting points come from elsewhere, such as prior draws.")
        .def_property_readonly("function", &CallbackTarget::getFunction)
        .def_property_readonly("vectorized", &CallbackTarget::isVectorized)
        .def_property_readonly("lower",
                               [](const CallbackTarget& self) {
                                   return newArray(self.getLower(),
                                                   {static_cast<py::ssize_t>(self.getLower().size())});
                               })
        .def_property_readonly("upper", [](const CallbackTarget& self) {
            return newArray(self.getUpper(), {static_cast<py::ssize_t>(self.getUpper().size())});
        });

    // No constructor is bound; Python code gets an instance through Model. load_grid_from_model
    // and PosteriorFromModel take this base type.
    py::class_<ZelDREAM::CustomModelWrapper>(m, "CustomModelWrapper",
                                             "A forward model: d inputs to m outputs.")
        .def("get_num_dimensions", &ZelDREAM::CustomModelWrapper::getNumDimensions)
        .def("get_num_outputs", &ZelDREAM::CustomModelWrapper::getNumOutputs);

    py::class_<ModelCallback, ZelDREAM::CustomModelWrapper>(
        m, "Model",
        "A forward model given by a Python callable: a new read-only (k, d) array in (its own to keep), "
        "(k, m) outputs back.",
        garbageCollected<ModelCallback>())
        .def(py::init([](py::object function, int dimensions, int outputs) {
                 if (!PyCallable_Check(function.ptr()))
                     throw py::type_error("ERROR: the model must be callable");
                 return new ModelCallback(std::move(function), dimensions, outputs);
             }),
             py::arg("function"), py::arg("num_dimensions"), py::arg("num_outputs"))
        .def(
            "evaluate",
            [](const ModelCallback& self, const DoubleArray& x) {
                const int k = wholePoints(x, self.getNumDimensions());
                // The model writes through a bare pointer, so y is sized first. Both factors are
                // widened before the product: 100000 points with 30000 outputs make 3000000000
                // values, more than a 32-bit int holds.
                std::vector<double> y(static_cast<std::size_t>(k) *
                                      static_cast<std::size_t>(self.getNumOutputs()));
                self.evaluate(x.data(), k, y.data());
                return newArray(
                    y, {static_cast<py::ssize_t>(k), static_cast<py::ssize_t>(self.getNumOutputs())});
            },
            py::arg("x"));

    m.def(
        "load_grid_from_model",
        [](ZelvarionSparseGrid& grid, const ZelDREAM::CustomModelWrapper& model) {
            // Both arguments are already C++ references here, so the GIL isn't needed for them;
            // the model's callback takes it back while it runs Python code.
            py::gil_scoped_release release;
            ZelDREAM::loadGridFromModel(grid, model);
        },
        py::arg("grid"), py::arg("model"),
        "Evaluates the grid's needed points (an (n, d) batch in the transformed domain) with the model "
        "(a Model) in one call and loads the outputs. An exception of the model (Ctrl-C's "
        "KeyboardInterrupt too) passes on and leaves the grid without the values, ready to load again.");

    // The C++ target works with pointers to its source, likelihood, data and priors, while the
    // member kept holds the matching Python objects under names. Each setter must update both, or
    // the target could be left with a pointer to an object Python has already freed.
    py::class_<BoundPosterior, ProbabilityWeightFunction>(
        m, "PosteriorFromModel",
        "Target L(model(x)) * prod_j p_j(x_j), in log form log L + sum_j log p_j, on a sparse grid or a "
        "Model. Keeps its grid or model, likelihood, priors and data alive.",
        garbageCollected<BoundPosterior>())
        .def(py::init([](py::object source, py::object likelihood) {
                 // Cast first, so a wrong likelihood is refused before anything is built.
                 if (!likelihood.is_none() && !py::isinstance<ZelDREAM::BaseLikelihood>(likelihood))
                     throw py::type_error(
                         "ERROR: PosteriorFromModel(): the likelihood must be a GaussianLikelihood or "
                         "another BaseLikelihood, got " +
                         std::string(Py_TYPE(likelihood.ptr())->tp_name));
                 // None becomes a null pointer, which means that no likelihood is set yet and
                 // set_likelihood() has to follow.
                 ZelDREAM::BaseLikelihood* givenLikelihood =
                     likelihood.is_none() ? nullptr : likelihood.cast<ZelDREAM::BaseLikelihood*>();
                 // A grid is recognised first, and other sources are cast to a model. The
                 // unique_ptr frees the half-built posterior if one of the steps below throws;
                 // release() hands it to pybind11 at the end.
                 std::unique_ptr<BoundPosterior> posterior(
                     py::isinstance<ZelvarionSparseGrid>(source)
                         ? new BoundPosterior(source.cast<const ZelvarionSparseGrid*>())
                         : new BoundPosterior(source.cast<const ZelDREAM::CustomModelWrapper*>()));
                 posterior->kept.keep("model", source);
                 if (givenLikelihood != nullptr) {
                     posterior->setLikelihood(givenLikelihood);
                     posterior->kept.keep("likelihood", likelihood);
                 }
                 return posterior.release();
             }),
             py::arg("model"), py::arg("likelihood") = py::none(),
             "model: a SparseGrid or a Model; likelihood: a GaussianLikelihood (or set_likelihood() later).")
        .def(
            "set_likelihood",
            [](BoundPosterior& self, py::object likelihood) {
                // The cast and the switch of the pointer come before the keeping. A failed cast
                // thus changes nothing, and the earlier likelihood is not let go while the target
                // still points at it.
                self.setLikelihood(likelihood.cast<ZelDREAM::BaseLikelihood*>());
                self.kept.keep("likelihood", likelihood);
            },
            py::arg("likelihood"))
        .def(
            "set_data",
            [](BoundPosterior& self, const DoubleArray& data) {
                // Our own copy, so the caller may change or drop theirs.
                const int numData = checkedInt(data.size(), "data values");
                // numData counts single values, not samples: a (5, 2) array gives 10 here, whereas
                // the GaussianLikelihood constructor would count 5 samples of 2.
                py::array_t<double> copy = newArray(toVector(data), {static_cast<py::ssize_t>(numData)});
                self.setData(numData, copy.data());
                // The target was given a pointer into this array's buffer, so the array has to
                // live as long as the target uses it.
                self.kept.keep("data", copy);
            },
            py::arg("data"),
            "Data passed unchanged to the likelihood (the Gaussian likelihood ignores them).")
        .def(
            "overwrite_pdf",
            [](BoundPosterior& self, int dimension, py::object prior) {
                // A failed cast or an exception from overwritePDF leaves the kept objects as they
                // were. The name includes the dimension, such as "prior 0" and "prior 2", so the
                // priors of different dimensions are held side by side.
                self.overwritePDF(dimension, prior.cast<ZelDREAM::BasePDF*>());
                self.kept.keep("prior " + std::to_string(dimension), prior);
            },
            py::arg("dimension"), py::arg("prior"));

    py::class_<BoundLikelihoodZSG, ProbabilityWeightFunction>(
        m, "LikelihoodZSG",
        "Target whose likelihood (or its log, grid_log_form) is a one-output grid's value, times the priors.",
        garbageCollected<BoundLikelihoodZSG>())
        .def(py::init([](py::object grid, bool gridLogForm) {
                 // The cast runs before the constructor, so an object of the wrong type is refused
                 // and no target is built. The grid is then kept, since the target is given just a
                 // pointer to it.
                 auto* target = new BoundLikelihoodZSG(grid.cast<const ZelvarionSparseGrid*>(), gridLogForm);
                 target->kept.keep("grid", grid);
                 return target;
             }),
             py::arg("grid"), py::arg("grid_log_form"))
        .def(
            "set_pdf",
            [](BoundLikelihoodZSG& self, int dimension, py::object prior) {
                self.setPDF(dimension, prior.cast<ZelDREAM::BasePDF*>());
                // A prior is kept just for a dimension the target has: with 3 dimensions that is
                // 0, 1 and 2. Other numbers still go to setPDF above, but add no entry to the kept
                // objects.
                if (dimension >= 0 && dimension < self.getNumDimensions())
                    self.kept.keep("prior " + std::to_string(dimension), prior);
            },
            py::arg("dimension"), py::arg("prior"));
}

} // namespace ZelDREAMPython
