/*
 * Turns posterior samples into predictive draws and condenses such draws into pointwise bands.
 * posteriorPredictive() picks evenly spread rows of the sample array, runs the model on their
 * leading coordinates in one batch and, when given a likelihood, hands the coordinates that follow
 * to drawObservations() as noise parameters. predictiveQuantiles() takes a draw-major matrix of
 * that same layout, either the outputs or the observations, and reduces it output by output. Both
 * check their arguments before computing and throw std::invalid_argument.
 */
#include "zeldreamPosteriorPredictive.hpp"

#include <algorithm>
#include <stdexcept>
#include <string>

#include "ErrorMessage.hpp"
#include "zeldreamModelBatch.hpp"
#include "zeldreamNumerics.hpp"

namespace ZelDREAM {

PosteriorPredictive posteriorPredictive(const std::vector<double>& samples, int numDimensions,
                                        const CustomModelWrapper& model, const NoiseLikelihood* likelihood,
                                        int numDraws, const BaseUniform& uniform) {
    const std::string prefix = ZelError::prefix("posteriorPredictive()");
    if (numDraws < 1)
        throw std::invalid_argument(prefix + "needs at least one draw, got " + std::to_string(numDraws));
    const int d = model.getNumDimensions(), n = model.getNumOutputs();
    const int k = likelihood != nullptr ? likelihood->getNumParameters() : 0;
    if (d < 1 || n < 1)
        throw std::invalid_argument(prefix + "needs a model with inputs and outputs");
    // Wider samples are accepted: coordinates past d + k are skipped, not treated as an error.
    if (numDimensions < d + k)
        throw std::invalid_argument(prefix + "needs " + std::to_string(d + k) +
                                    " coordinates per sample (the model's and the likelihood's), got " +
                                    std::to_string(numDimensions));
    if (likelihood != nullptr && likelihood->getNumOutputs() != n)
        throw std::invalid_argument(prefix + "needs a likelihood of the model's " + std::to_string(n) +
                                    " outputs");
    const std::size_t width = static_cast<std::size_t>(numDimensions);
    // Integer division drops an incomplete trailing sample.
    const std::size_t points = samples.size() / width;
    if (points == 0)
        throw std::invalid_argument(prefix + "needs at least one whole sample");

    PosteriorPredictive result;
    // A short run yields fewer draws than requested instead of repeating rows, so size later work
    // by result.numDraws, not by the argument.
    const std::size_t count = std::min(points, static_cast<std::size_t>(numDraws));
    result.numDraws = static_cast<int>(count);
    result.numOutputs = n;
    result.sampleRows.resize(count);
    std::vector<double> inputs(count * static_cast<std::size_t>(d));
    // Rows spread over the whole run and stay distinct because count <= points: 10 points and 4
    // draws give rows 0, 2, 5 and 7.
    for (std::size_t j = 0; j < count; ++j) {
        // floor(j P / count) without the product overflowing for long runs.
        const std::size_t row = static_cast<std::size_t>(static_cast<long double>(j) * points / count);
        result.sampleRows[j] = row;
        std::copy(samples.begin() + row * width, samples.begin() + row * width + d,
                  inputs.begin() + j * static_cast<std::size_t>(d));
    }
    ModelBatch::evaluate(model, inputs, count, n, result.outputs, "posteriorPredictive()");
    if (likelihood == nullptr)
        return result;
    const std::size_t outputs = static_cast<std::size_t>(n);
    result.observations.resize(count * outputs);
    for (std::size_t j = 0; j < count; ++j) {
        // Reading the row recorded in sampleRows keeps each noise vector paired with the model
        // inputs of the same posterior sample, preserving their correlation.
        const double* noise = samples.data() + result.sampleRows[j] * width + d;
        likelihood->drawObservations(result.outputs.data() + j * outputs, noise, uniform,
                                     result.observations.data() + j * outputs);
    }
    return result;
}

std::vector<double> predictiveQuantiles(const std::vector<double>& values, int numDraws, int numOutputs,
                                        const std::vector<double>& probabilities) {
    if (numDraws < 1 || numOutputs < 1)
        throw std::invalid_argument(
            ZelError::message("predictiveQuantiles()", "needs numDraws >= 1 and numOutputs >= 1"));
    const std::size_t draws = static_cast<std::size_t>(numDraws), n = static_cast<std::size_t>(numOutputs);
    if (values.size() != draws * n)
        throw std::invalid_argument(
            ZelError::message("predictiveQuantiles()",
                              "needs numDraws * numOutputs values, got " + std::to_string(values.size())));
    for (double q : probabilities)
        if (!(q >= 0.0 && q <= 1.0))
            throw std::invalid_argument(
                ZelError::message("predictiveQuantiles()", "needs probabilities in [0, 1]"));
    std::vector<double> bands(probabilities.size() * n), column(draws);
    for (std::size_t i = 0; i < n; ++i) {
        for (std::size_t j = 0; j < draws; ++j)
            column[j] = values[j * n + i];
        // One sort per output serves all probabilities.
        std::sort(column.begin(), column.end());
        // The result is probability-major: with n = 2, the third probability of the second output
        // lands at 2 * 2 + 1 = 5.
        for (std::size_t b = 0; b < probabilities.size(); ++b)
            bands[b * n + i] = numerics::sortedQuantile(column, probabilities[b]);
    }
    return bands;
}

} // namespace ZelDREAM
