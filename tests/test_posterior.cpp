// PosteriorFromModel: the model's two forms, ragged batches, prior folding, overwritePDF, ownership,
// a missing likelihood and the constructors' refusals, on small fakes and on a real sparse grid.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdlib>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "ZelvarionDREAM.hpp"
#include "ZelvarionSparseGrid.hpp"
#include "fixtures.hpp"

namespace {

using ZelDREAM::BaseLikelihood;
using ZelDREAM::BasePDF;
using ZelDREAM::CustomModelWrapper;
using ZelDREAM::PosteriorFromModel;

using zdtest::CountingPDF;

// Log-likelihood of evaluation j: 0.5 + the sum of its outputs. Records the last call; `resultSize`
// >= 0 makes it a faulty likelihood that returns that many values.
class RecordingLikelihood : public BaseLikelihood {
public:
    explicit RecordingLikelihood(int outputs) : n(outputs) {}
    // Static, so a test can compute its expected values with the same additions in the same order
    // and compare them exactly. The 0.5 offset keeps a point whose outputs are all zero
    // distinguishable from an untouched result: its plain value is exp(0.5), not 1.
    static double logValue(const double* outputs, int n) {
        double sum = 0.5;
        for (int k = 0; k < n; ++k)
            sum += outputs[k];
        return sum;
    }
    void getLikelihood(int numModel, const double* model, std::vector<double>& result, int count,
                       const double* values, bool useLogForm) override {
        ++calls;
        lastNumModel = numModel;
        // The outputs are copied because the buffer belongs to the caller and may be gone when the
        // test looks. The data is kept as a bare pointer instead, so a test can check that the
        // very array given to setData() arrives here.
        lastOutputs.assign(model, model + static_cast<std::size_t>(numModel) * static_cast<std::size_t>(n));
        lastNumData = count;
        lastData = values;
        result.resize(static_cast<std::size_t>(numModel));
        for (int j = 0; j < numModel; ++j) {
            const double value =
                logValue(model + static_cast<std::size_t>(j) * static_cast<std::size_t>(n), n);
            result[static_cast<std::size_t>(j)] = useLogForm ? value : std::exp(value);
        }
        // Applied after the correct values are written, so the count is the only thing wrong with
        // a faulty result. With three points and resultSize 2, the first two values are still
        // right.
        if (resultSize >= 0)
            result.resize(static_cast<std::size_t>(resultSize));
    }

    int n;
    int resultSize = -1;
    int calls = 0;
    int lastNumModel = -1;
    std::vector<double> lastOutputs;
    int lastNumData = -1;
    const double* lastData = nullptr;
};

// Selects which evaluate() overload of FakeModel really produces outputs; with neither, both can
// be called and no output is written.
enum class ModelForm { vectorForm, arrayForm, neither };

// Output k of a point: sum_j (k + j + 1) * x_j / 10. Implements the chosen form only and records
// both forms' calls. `missingOutputs` makes the vector form return that many values too few.
class FakeModel : public CustomModelWrapper {
public:
    FakeModel(int d, int m, ModelForm form) : d(d), m(m), form(form) {}
    int getNumDimensions() const override { return d; }
    int getNumOutputs() const override { return m; }
    // For the point (0.5, -1.0), output 0 is (1 * 0.5 + 2 * -1.0) / 10 = -0.15 and output 2 is (3
    // * 0.5 + 4 * -1.0) / 10 = -0.25. The weights depend on both k and j, so swapped coordinates
    // or outputs change the result.
    static double output(const double* point, int d, int k) {
        double sum = 0.0;
        for (int j = 0; j < d; ++j)
            sum += (k + j + 1) * point[j] / 10.0;
        return sum;
    }
    // Takes a snapshot of the output buffer before writing to it, which shows what the caller had
    // put there. In the other two forms the buffer stays as it came.
    void evaluate(const double* x, int numPoints, double* y) const override {
        ++arrayCalls;
        arrayPoints = numPoints;
        arrayPreset.assign(y, y + static_cast<std::size_t>(numPoints) * static_cast<std::size_t>(m));
        if (form == ModelForm::arrayForm)
            fill(x, static_cast<std::size_t>(numPoints), y);
    }
    // An empty y is how a model without this form answers, and the posterior then turns to the
    // array form. The input is recorded untrimmed, so a ragged tail stays visible to the test.
    void evaluate(const std::vector<double>& x, std::vector<double>& y) const override {
        ++vectorCalls;
        vectorInput = x;
        y.clear();
        if (form != ModelForm::vectorForm)
            return;
        // Integer division drops an incomplete last point: 5 coordinates in 2 dimensions give 2
        // points.
        const std::size_t numPoints = x.size() / static_cast<std::size_t>(d);
        // The subtraction is unsigned, so missingOutputs must not exceed the number of outputs in
        // the batch. With 3 points, 3 outputs and 1 missing, y gets 8 values.
        y.resize(numPoints * static_cast<std::size_t>(m) - missingOutputs);
        // fill() writes whole points only, so it works on a full-size buffer and the possibly
        // shorter y receives its leading part.
        std::vector<double> full(numPoints * static_cast<std::size_t>(m));
        fill(x.data(), numPoints, full.data());
        std::copy(full.begin(), full.begin() + static_cast<std::ptrdiff_t>(y.size()), y.begin());
    }
    void fill(const double* x, std::size_t numPoints, double* y) const {
        for (std::size_t p = 0; p < numPoints; ++p)
            for (int k = 0; k < m; ++k)
                y[p * static_cast<std::size_t>(m) + static_cast<std::size_t>(k)] =
                    output(x + p * static_cast<std::size_t>(d), d, k);
    }

    int d, m;
    ModelForm form;
    std::size_t missingOutputs = 0;
    // The evaluate() overloads are const, so their records have to be mutable.
    mutable int vectorCalls = 0, arrayCalls = 0, arrayPoints = -1;
    mutable std::vector<double> vectorInput, arrayPreset;
};

// Model outputs the posterior should hand to the likelihood for points x (whole points only).
std::vector<double> modelOutputs(const std::vector<double>& x, int d, int m) {
    // Runs a separate model, which leaves the call counters of the model under test alone. The
    // input is cut to whole points first: 5 coordinates with d = 2 become 4, hence 2 * m outputs.
    FakeModel model(d, m, ModelForm::vectorForm);
    std::vector<double> y;
    model.evaluate(std::vector<double>(x.begin(), x.begin() + static_cast<std::ptrdiff_t>(
                                                                  x.size() / static_cast<std::size_t>(d) *
                                                                  static_cast<std::size_t>(d))),
                   y);
    return y;
}

// A sequence grid of the inference scenario's domain, 2 outputs interpolating (x0 + x1, x0 - 2 x1).
void makeTransformedGrid(ZelGrid::ZelvarionSparseGrid& grid) {
    // The grid must exist before its domain is set, and the domain must be set before the points
    // are fetched, so that the values are computed at coordinates in the transformed box. Both
    // outputs are linear, so a grid of total degree 3 reproduces them up to rounding.
    grid.makeSequenceGrid(2, 2, 3, ZelGrid::depth_total_degree, ZelGrid::rule_leja);
    const double a[2] = {0.5, -0.1}, b[2] = {8.0, 1.7};
    grid.setDomainTransform(a, b);
    std::vector<double> points, values;
    grid.getNeededPoints(points);
    // Each point takes two consecutive coordinates and adds two consecutive values.
    // loadNeededPoints() matches values to points by position, so this order must not change.
    for (std::size_t i = 0; i < points.size(); i += 2) {
        values.push_back(points[i] + points[i + 1]);
        values.push_back(points[i] - 2.0 * points[i + 1]);
    }
    grid.loadNeededPoints(values);
}

template <class Call> std::string messageOf(Call call) {
    // Only exceptions derived from std::exception are turned into text; others pass through. When
    // nothing is thrown the fixed reply contains no expected fragment, so a later search for one
    // fails and the test reports it.
    try {
        call();
    } catch (const std::exception& e) {
        return e.what();
    }
    return "(nothing thrown)";
}

// Three points of two coordinates, stored one after another: (0.5, -1.0), (2.0, 0.25) and (-0.75,
// 1.5). Tests that need a ragged batch take a prefix.
const std::vector<double> threePoints = {0.5, -1.0, 2.0, 0.25, -0.75, 1.5};

TEST(PosteriorFromModel, UsesTheModelsVectorFormElseItsArrayForm) {
    struct Case {
        ModelForm form;
        int arrayCalls;
        bool zeroOutputs;
    };
    // The last case has a model that fills neither form. The posterior cannot tell this from a
    // model with zero outputs, because the array buffer is zeroed before the call, so nine zeros
    // reach the likelihood.
    const Case cases[] = {
        {ModelForm::vectorForm, 0, false}, {ModelForm::arrayForm, 1, false}, {ModelForm::neither, 1, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.form));
        FakeModel model(2, 3, c.form);
        PosteriorFromModel posterior(&model);
        CountingPDF prior0(-10, 10, 0.25), prior1(-10, 10, 0.5);
        posterior.overwritePDF(0, &prior0);
        posterior.overwritePDF(1, &prior1);
        RecordingLikelihood likelihood(3);
        posterior.setLikelihood(&likelihood);
        const double data[2] = {7.0, 8.0};
        posterior.setData(2, data);

        std::vector<double> y;
        posterior.evaluate(threePoints, y, false);

        // The vector form is tried first in all three cases, even when the model implements only
        // the array form.
        EXPECT_EQ(model.vectorCalls, 1);
        EXPECT_EQ(model.arrayCalls, c.arrayCalls);
        if (c.arrayCalls == 1) {
            EXPECT_EQ(model.arrayPoints, 3);
            // Nine zeros for 3 points of 3 outputs: the posterior sizes and clears the buffer
            // before handing it over.
            EXPECT_EQ(model.arrayPreset, std::vector<double>(9, 0.0));
        }
        const std::vector<double> outputs =
            c.zeroOutputs ? std::vector<double>(9, 0.0) : modelOutputs(threePoints, 2, 3);
        EXPECT_EQ(likelihood.calls, 1);
        EXPECT_EQ(likelihood.lastNumModel, 3);
        EXPECT_EQ(likelihood.lastOutputs, outputs);
        EXPECT_EQ(likelihood.lastNumData, 2);
        // Compares addresses, so the data must reach the likelihood as the caller's own array and
        // not as a copy.
        EXPECT_EQ(likelihood.lastData, data);
        ASSERT_EQ(y.size(), 3u);
        for (std::size_t i = 0; i < 3; ++i) {
            // The factors are multiplied in the order likelihood, prior 0, prior 1. The comparison
            // below is exact and floating-point products depend on their order, so a posterior
            // that folds the priors differently could fail it.
            const double expected = std::exp(RecordingLikelihood::logValue(&outputs[3 * i], 3)) *
                                    prior0.getDensity(threePoints[2 * i]) *
                                    prior1.getDensity(threePoints[2 * i + 1]);
            EXPECT_EQ(y[i], expected);
        }
    }
}

TEST(PosteriorFromModel, FoldsOnePriorPerCoordinateInBothForms) {
    FakeModel model(2, 3, ModelForm::vectorForm);
    PosteriorFromModel posterior(&model);
    CountingPDF prior0(-10, 10, 0.25), prior1(-10, 10, 3.0);
    posterior.overwritePDF(0, &prior0);
    posterior.overwritePDF(1, &prior1);
    RecordingLikelihood likelihood(3);
    posterior.setLikelihood(&likelihood);
    // Computed once from the model formula and used for both forms, since the choice between plain
    // and log must not affect the model outputs.
    const std::vector<double> outputs = modelOutputs(threePoints, 2, 3);

    std::vector<double> plain, logs;
    posterior.evaluate(threePoints, plain, false);
    posterior.evaluate(threePoints, logs, true);
    ASSERT_EQ(plain.size(), 3u);
    ASSERT_EQ(logs.size(), 3u);
    for (std::size_t i = 0; i < 3; ++i) {
        const double x0 = threePoints[2 * i], x1 = threePoints[2 * i + 1];
        const double logL = RecordingLikelihood::logValue(&outputs[3 * i], 3);
        // The plain form multiplies densities, the log form adds their logarithms. Each is
        // compared exactly with its own arithmetic, and only the comparison between the two forms
        // needs a tolerance.
        EXPECT_EQ(plain[i], std::exp(logL) * prior0.getDensity(x0) * prior1.getDensity(x1));
        EXPECT_EQ(logs[i], logL + prior0.getDensityLog(x0) + prior1.getDensityLog(x1));
        // The relative part covers rounding in exp and log, and the small absolute part keeps the
        // bound above zero when the log density itself is near zero.
        EXPECT_NEAR(logs[i], std::log(plain[i]), 1e-13 * std::fabs(logs[i]) + 1e-15);
    }
}

TEST(PosteriorFromModel, CountsOnlyWholePointsOfARaggedBatch) {
    struct Case {
        ModelForm form;
        std::size_t coordinates;
        int points;
        int arrayCalls;
    };
    // One coordinate makes no whole point and five make two. With no whole point the array form is
    // not called at all, although the model offers nothing else, because there is no output to ask
    // for.
    const Case cases[] = {{ModelForm::vectorForm, 1, 0, 0},
                          {ModelForm::arrayForm, 1, 0, 0},
                          {ModelForm::vectorForm, 5, 2, 0},
                          {ModelForm::arrayForm, 5, 2, 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.coordinates);
        FakeModel model(2, 3, c.form);
        PosteriorFromModel posterior(&model);
        CountingPDF prior(-10, 10, 0.25);
        posterior.overwritePDF(0, &prior);
        posterior.overwritePDF(1, &prior);
        RecordingLikelihood likelihood(3);
        posterior.setLikelihood(&likelihood);
        const std::vector<double> x(threePoints.begin(),
                                    threePoints.begin() + static_cast<std::ptrdiff_t>(c.coordinates));

        std::vector<double> y;
        posterior.evaluate(x, y, true);

        EXPECT_EQ(model.vectorCalls, 1);
        // The vector form sees the ragged input as given, tail included; dropping the tail is left
        // to the model there.
        EXPECT_EQ(model.vectorInput, x);
        EXPECT_EQ(model.arrayCalls, c.arrayCalls);
        // The likelihood is called even for zero points and must accept a count of 0.
        EXPECT_EQ(likelihood.calls, 1);
        EXPECT_EQ(likelihood.lastNumModel, c.points);
        // One prior serves both coordinates, so each whole point costs two density calls. A tail
        // coordinate that was evaluated would raise the count: 5 coordinates must give 4 calls.
        EXPECT_EQ(prior.densityCalls, 2 * c.points);
        EXPECT_EQ(y.size(), static_cast<std::size_t>(c.points));
    }
}

TEST(PosteriorFromModel, OverwritePDFRefusesIndicesOutsideTheDimensions) {
    FakeModel model(3, 1, ModelForm::vectorForm);
    PosteriorFromModel posterior(&model);
    CountingPDF original(-1, 1, 0.5), replacement(-5, 5, 0.1);
    for (int j = 0; j < 3; ++j)
        posterior.overwritePDF(j, &original);
    // The nearest indices on either side of the valid range 0 to 2.
    for (int j : {-1, 3}) {
        try {
            posterior.overwritePDF(j, &replacement);
            // Reached only when no exception came, so an accepted index fails the test instead of
            // passing silently.
            ADD_FAILURE() << "index " << j << " accepted";
        } catch (const std::invalid_argument& e) {
            EXPECT_STREQ(e.what(), "ERROR: overwritePDF() called with incorrect dimension");
        }
    }
    std::vector<double> lower, upper;
    // All three lower bounds are still those of the original prior, so a refused call changes
    // nothing.
    posterior.getDomainBounds(lower, upper);
    EXPECT_EQ(lower, (std::vector<double>{-1, -1, -1}));

    // The highest valid index is accepted, and the new prior takes the place of the earlier one in
    // that dimension only.
    posterior.overwritePDF(2, &replacement);
    posterior.getDomainBounds(lower, upper);
    EXPECT_EQ(lower, (std::vector<double>{-1, -1, -5}));
    EXPECT_EQ(upper, (std::vector<double>{1, 1, 5}));
}

TEST(PosteriorFromModel, NeverDeletesTheCallersPriors) {
    // Each prior gets the address of this counter, which must still read 0 after each posterior is
    // gone. The priors are owned outside both inner scopes, so they outlive the posteriors that
    // point to them.
    int destroyed = 0;
    auto first = std::make_unique<CountingPDF>(-1, 1, 0.5, &destroyed);
    auto second = std::make_unique<CountingPDF>(-1, 1, 0.5, &destroyed);
    {
        FakeModel model(2, 1, ModelForm::vectorForm);
        PosteriorFromModel posterior(&model);
        posterior.overwritePDF(0, first.get());
        posterior.overwritePDF(1, second.get());
    }
    EXPECT_EQ(destroyed, 0);
    {
        // The displaced default prior is deleted by the destructor (a leak or a double delete
        // shows under the sanitizers); the caller's replacement is not.
        ZelGrid::ZelvarionSparseGrid grid;
        makeTransformedGrid(grid);
        PosteriorFromModel posterior(&grid);
        // Only coordinate 0 is replaced. At destruction the posterior therefore holds one prior of
        // its own, for coordinate 1, and one of the caller's, and has to tell them apart.
        posterior.overwritePDF(0, first.get());
    }
    EXPECT_EQ(destroyed, 0);
    // Reads the prior after both posteriors that used it are destroyed, so it must still be a live
    // object.
    EXPECT_EQ(first->getBoundBelow(), -1.0);
}

// The missing prior's message is checked for every posterior in test_posterior_base.cpp.
TEST(PosteriorFromModel, NamesAMissingLikelihoodAndCallsNothingWhilePiecesAreMissing) {
    FakeModel model(2, 3, ModelForm::vectorForm);
    PosteriorFromModel posterior(&model);
    CountingPDF prior(-1, 1, 0.5);
    // Coordinate 1 stays without a prior for the whole test. At first the likelihood is missing
    // too; later the prior is the only missing piece.
    posterior.overwritePDF(0, &prior);
    std::vector<double> y;
    EXPECT_THROW(posterior.evaluate(threePoints, y, false), std::runtime_error);
    // Both a prior and the likelihood are missing here, and the message names the likelihood, so
    // that check comes first.
    EXPECT_NE(messageOf([&] { posterior.evaluate(threePoints, y, false); }).find("setLikelihood()"),
              std::string::npos);
    EXPECT_EQ(model.vectorCalls, 0);

    RecordingLikelihood likelihood(3);
    posterior.setLikelihood(&likelihood);
    EXPECT_THROW(posterior.evaluate(threePoints, y, true), std::runtime_error);
    // The prior check has to come before the model call, so that an incomplete posterior fails
    // without spending a model evaluation.
    EXPECT_EQ(model.vectorCalls, 0);
    EXPECT_EQ(likelihood.calls, 0);
}

TEST(PosteriorFromModel, ReportsACollaboratorReturningTheWrongCount) {
    FakeModel model(2, 3, ModelForm::vectorForm);
    PosteriorFromModel posterior(&model);
    CountingPDF prior(-10, 10, 0.5);
    posterior.overwritePDF(0, &prior);
    posterior.overwritePDF(1, &prior);
    RecordingLikelihood likelihood(3);
    posterior.setLikelihood(&likelihood);
    std::vector<double> y;

    // The model now returns 8 values where 9 are due. Only an empty result means that the vector
    // form is absent; a short one is an error, and the likelihood must not see it.
    model.missingOutputs = 1;
    EXPECT_THROW(posterior.evaluate(threePoints, y, false), std::runtime_error);
    EXPECT_EQ(likelihood.calls, 0);

    model.missingOutputs = 0;
    // The model is right again and the likelihood returns 2 values for 3 points. The count is
    // checked before the priors are folded in, which is why no density has been asked for below.
    likelihood.resultSize = 2;
    EXPECT_THROW(posterior.evaluate(threePoints, y, false), std::runtime_error);
    EXPECT_EQ(prior.densityCalls, 0);
}

TEST(PosteriorFromModel, ConstructorsRefuseModelsAndGridsWithoutDimensionsOrOutputs) {
    struct Case {
        int d, m;
        const char* message;
    };
    // The messages are compared in full, so the spacing after the colon is part of the expected
    // text.
    const char* noDimension = "ERROR: PosteriorFromModel() cannot load a model with dimension < 1";
    const char* noOutput = "ERROR:PosteriorFromModel() cannot work with a model with no outputs";
    // In the case {0, 0} both counts are unusable and the dimension message is expected, so the
    // dimension is checked before the outputs.
    const Case cases[] = {{0, 1, noDimension}, {-1, 1, noDimension}, {0, 0, noDimension}, {2, 0, noOutput}};
    for (const Case& c : cases) {
        FakeModel model(c.d, c.m, ModelForm::vectorForm);
        try {
            PosteriorFromModel posterior(&model);
            ADD_FAILURE() << "accepted d = " << c.d << ", m = " << c.m;
        } catch (const std::runtime_error& e) {
            EXPECT_STREQ(e.what(), c.message);
        }
    }

    ZelGrid::ZelvarionSparseGrid empty, noOutputs; // the empty grid has no output either
    // Two dimensions and zero outputs pass the dimension check and reach the output check, which
    // the empty grid never does.
    noOutputs.makeSequenceGrid(2, 0, 2, ZelGrid::depth_total_degree, ZelGrid::rule_leja);
    const std::pair<const ZelGrid::ZelvarionSparseGrid*, const char*> grids[] = {
        {&empty, "ERROR: PosteriorFromModel() cannot load a grid with no dimension"},
        {&noOutputs, "ERROR:PosteriorFromModel() cannot work with a grid with no outputs"}};
    for (const auto& g : grids) {
        try {
            PosteriorFromModel posterior(g.first);
            ADD_FAILURE() << "accepted " << g.second;
        } catch (const std::runtime_error& e) {
            EXPECT_STREQ(e.what(), g.second);
        }
    }
    // The casts choose between the model and the grid constructor, as a bare nullptr would fit
    // both. A null pointer is reported as invalid_argument, while an unsuitable model or grid
    // gives runtime_error.
    EXPECT_THROW(PosteriorFromModel(static_cast<const CustomModelWrapper*>(nullptr)), std::invalid_argument);
    EXPECT_THROW(PosteriorFromModel(static_cast<const ZelGrid::ZelvarionSparseGrid*>(nullptr)),
                 std::invalid_argument);
}

TEST(PosteriorFromModel, OnAGridTakesPriorsFromItsDomainAndOutputsFromItsInterpolant) {
    ZelGrid::ZelvarionSparseGrid grid;
    makeTransformedGrid(grid);
    // No prior is set by the caller in this test: on a grid the posterior makes its own, one for
    // each dimension, from the domain transform.
    PosteriorFromModel posterior(&grid);
    EXPECT_EQ(posterior.getNumDimensions(), 2);

    std::vector<bool> flagsLower(2, false), flagsUpper(2, false);
    std::vector<double> lower, upper;
    posterior.getDomainBounds(flagsLower, flagsUpper);
    posterior.getDomainBounds(lower, upper);
    EXPECT_EQ(flagsLower, (std::vector<bool>{true, true}));
    EXPECT_EQ(flagsUpper, (std::vector<bool>{true, true}));
    EXPECT_EQ(lower, (std::vector<double>{0.5, -0.1}));
    EXPECT_EQ(upper, (std::vector<double>{8.0, 1.7}));
    // Fixes the sequence of std::rand(), so draws based on it are the same in every run.
    std::srand(17);
    for (int draw = 0; draw < 200; ++draw) {
        double x[2];
        posterior.getInitialSample(x);
        EXPECT_TRUE(x[0] >= 0.5 && x[0] <= 8.0 && x[1] >= -0.1 && x[1] <= 1.7) << x[0] << ", " << x[1];
    }

    RecordingLikelihood likelihood(2);
    posterior.setLikelihood(&likelihood);
    const std::vector<double> points = {1.0, 0.2, 7.5, 1.6, 3.0, -0.05};
    std::vector<double> expectedOutputs, y;
    grid.evaluateBatch(points, expectedOutputs);
    posterior.evaluate(points, y, false);
    // Exact, because the posterior must pass on what the grid's own batch evaluation returns.
    EXPECT_EQ(likelihood.lastOutputs, expectedOutputs);
    ASSERT_EQ(y.size(), 3u);
    // At (1.0, 0.2) the outputs are 1.0 + 0.2 = 1.2 and 1.0 - 0.4 = 0.6. The uniform priors divide
    // by the widths 8.0 - 0.5 = 7.5 and 1.7 + 0.1 = 1.8. The relative tolerance leaves room for
    // interpolation rounding.
    EXPECT_NEAR(y[0], std::exp(0.5 + 1.2 + 0.6) / (7.5 * 1.8), 1e-9 * y[0]);

    // A ragged batch reaches the grid as its whole points only (the grid refuses the rest).
    const std::vector<double> ragged(points.begin(), points.begin() + 5);
    // Five coordinates hold two whole points, so four outputs and two densities are expected.
    posterior.evaluate(ragged, y, false);
    EXPECT_EQ(likelihood.lastOutputs,
              std::vector<double>(expectedOutputs.begin(), expectedOutputs.begin() + 4));
    EXPECT_EQ(y.size(), 2u);
    // Less than one point: the likelihood is still called, with a count of 0, and y must be
    // emptied of the two values left by the previous call.
    posterior.evaluate(std::vector<double>{1.0}, y, false);
    EXPECT_EQ(likelihood.lastNumModel, 0);
    EXPECT_TRUE(y.empty());
}

// A likelihood reading more outputs per evaluation than the model or grid writes would read
// past the end of the batch (fewer: the wrong outputs). setLikelihood() refuses it, names both
// counts and keeps the likelihood it had; a likelihood of unknown count is taken as before.
TEST(PosteriorFromModel, SetLikelihoodRefusesAnotherOutputCount) {
    FakeModel model(2, 2, ModelForm::vectorForm);
    ZelGrid::ZelvarionSparseGrid grid;
    makeTransformedGrid(grid); // 2 outputs as well
    PosteriorFromModel onModel(&model), onGrid(&grid);
    CountingPDF prior(-10, 10, 0.5);
    onModel.overwritePDF(0, &prior);
    onModel.overwritePDF(1, &prior);

    const double variance = 1.0;
    // Eight values serve the largest user below, the matching likelihood with 2 outputs and 4
    // observations. The refused ones read at most 4 outputs of one observation.
    const std::vector<double> data(8, 0.25);
    struct Case {
        int outputs;
        const char* fragment;
    };
    // One below, one above and a multiple of the model's 2 outputs; the last shows that the counts
    // must be equal, not merely divide evenly.
    const Case refused[] = {{1, "likelihood of 1 outputs for a"},
                            {3, "likelihood of 3 outputs for a"},
                            {4, "likelihood of 4 outputs for a"}};
    for (PosteriorFromModel* posterior : {&onModel, &onGrid}) {
        RecordingLikelihood kept(2);
        posterior->setLikelihood(&kept);
        for (const Case& c : refused) {
            SCOPED_TRACE(c.outputs);
            ZelDREAM::GaussianLikelihood wrong(c.outputs, ZelDREAM::covariance_scalar, &variance, 1,
                                               data.data());
            const std::string message = messageOf([&] { posterior->setLikelihood(&wrong); });
            // Searching backwards from position 0 can match only at the start, so this tests the
            // message's prefix.
            EXPECT_EQ(message.rfind("ERROR:", 0), 0u) << message;
            EXPECT_NE(message.find(c.fragment), std::string::npos) << message;
            EXPECT_NE(message.find(" of 2 outputs"), std::string::npos) << message;
            // messageOf() accepts every std::exception, so a second call checks the exact type. It
            // also shows that the refusal repeats.
            EXPECT_THROW(posterior->setLikelihood(&wrong), std::invalid_argument);
        }
        // Only the model-based posterior is evaluated: threePoints contains x1 = -1.0, which lies
        // below the grid's domain starting at -0.1.
        if (posterior == &onModel) {
            std::vector<double> y;
            onModel.evaluate(threePoints, y, true);
            EXPECT_EQ(kept.calls, 1); // the earlier likelihood is still the one in use
        }
        ZelDREAM::GaussianLikelihood matching(2, ZelDREAM::covariance_scalar, &variance, 4, data.data());
        EXPECT_NO_THROW(posterior->setLikelihood(&matching));
        EXPECT_NO_THROW(posterior->setLikelihood(&kept)); // unknown count: RecordingLikelihood
        // The posterior outlives this pass of the loop, but kept and matching do not. Passing null
        // detaches them and must be accepted.
        EXPECT_NO_THROW(posterior->setLikelihood(nullptr));
    }
}

} // namespace
