/*
 * Evaluates one contiguous run of points through a target or a model, and computes where such runs
 * begin when a batch is split. Both evaluate methods check the dimension and point count, copy the
 * raw input into a member vector, run the two-form protocol and check the result's size before
 * copying it out. Each call overwrites the member vectors, so they carry capacity but no results
 * from one slice to the next.
 */
#include "zeldreamSliceEvaluator.hpp"
#include "ErrorMessage.hpp"

#include <algorithm>
#include <limits>
#include <stdexcept>
#include <string>

namespace ZelDREAM {

namespace {

const char* const kTarget = "SliceEvaluator::evaluateTarget()";
const char* const kModel = "SliceEvaluator::evaluateModel()";

// A slice is cut by whole points of d coordinates.
std::size_t requireDimensions(int d, const char* where, const char* who) {
    if (d < 1)
        throw std::runtime_error(
            ZelError::message(where, std::string(who) + " has " + std::to_string(d) +
                                         " dimensions; evaluating slices needs at least one"));
    return static_cast<std::size_t>(d);
}

// The array forms count points in an int.
int pointCountAsInt(std::size_t numPoints, const char* where, const char* who) {
    if (numPoints > static_cast<std::size_t>(std::numeric_limits<int>::max()))
        throw std::runtime_error(
            ZelError::message(where, std::string(who) + " received more points than an int counts"));
    return static_cast<int>(numPoints);
}

} // namespace

std::size_t SliceEvaluator::getSliceBegin(std::size_t numPoints, std::size_t numSlices, std::size_t slice) {
    if (numSlices == 0)
        numSlices = 1;
    // A slice index past the end is clamped, so it yields numPoints.
    slice = std::min(slice, numSlices);
    const std::size_t base = numPoints / numSlices, extra = numPoints % numSlices;
    // Each earlier slice adds base points, plus one for each of the first extra slices. For 10
    // points in 4 slices, base and extra are both 2 and the begins are 0, 3, 6, 8, then 10 as the
    // end.
    return slice * base + std::min(slice, extra);
}

void evaluateBothForms(const CustomModelWrapper& model, const std::vector<double>& x, std::size_t numPoints,
                       std::vector<double>& outputs) {
    const int m = model.getNumOutputs();
    const std::size_t numValues = m < 1 ? 0 : numPoints * static_cast<std::size_t>(m);
    // An empty result is the signal to fall back to the array form, so outputs left from an
    // earlier slice must go first.
    outputs.clear();
    model.evaluate(x, outputs);
    // When no values are expected, an empty result is already complete and the array form is not
    // called.
    if (outputs.empty() && numValues > 0) {
        outputs.assign(numValues, 0.0);
        model.evaluate(x.data(), static_cast<int>(numPoints), outputs.data());
    }
}

void SliceEvaluator::evaluateTarget(ProbabilityWeightFunction& target, const double* x, std::size_t numPoints,
                                    double* y, bool useLogForm) {
    const std::size_t d = requireDimensions(target.getNumDimensions(), kTarget, "the target");
    // Called only for its throw: evaluateBothForms() narrows the count to int without a check of
    // its own.
    pointCountAsInt(numPoints, kTarget, "a target slice");
    input.assign(x, x + numPoints * d);
    evaluateBothForms(target, input, numPoints, output, useLogForm);
    if (output.size() != numPoints)
        throw std::runtime_error(
            ZelError::message(kTarget, "the target's evaluate() returned " + std::to_string(output.size()) +
                                           " values for " + std::to_string(numPoints) + " points"));
    // Reached only with exactly numPoints values, so the copy stays within y, and a failed
    // evaluation leaves y unwritten.
    std::copy(output.begin(), output.end(), y);
}

void SliceEvaluator::evaluateModel(const CustomModelWrapper& model, const double* x, std::size_t numPoints,
                                   double* y) {
    const std::size_t d = requireDimensions(model.getNumDimensions(), kModel, "the model");
    const std::size_t numValues = numPoints * static_cast<std::size_t>(model.getNumOutputs());
    pointCountAsInt(numPoints, kModel, "a model slice");
    input.assign(x, x + numPoints * d);
    evaluateBothForms(model, input, numPoints, output);
    // For 4 points and 3 outputs exactly 12 values must come back.
    if (output.size() != numValues)
        throw std::runtime_error(ZelError::message(
            kModel, "the model's evaluate() returned " + std::to_string(output.size()) + " outputs for " +
                        std::to_string(numPoints) + " points, expected " + std::to_string(numValues)));
    std::copy(output.begin(), output.end(), y);
}

} // namespace ZelDREAM
