/*
 * Turns the log-likelihood draws of a tempered ladder into log Z in two ways: a trapezoid over
 * beta, or a sum of log mean weights between neighbouring rungs. Both vector overloads first pass
 * through prepare(), which checks the input and sorts the rungs by beta. They then reduce rungs
 * and chains to one number per transition, and varianceOfMean() turns that series into the Monte
 * Carlo error. The TemperedMove overloads gather the ladder and its record, then forward to the
 * vector versions.
 */
#include "zeldreamTemperedEvidence.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numeric>
#include <stdexcept>
#include <string>
#include <vector>

#include "ErrorMessage.hpp"
#include "zeldreamDiagnostics.hpp"
#include "zeldreamTemperedMove.hpp"

namespace ZelDREAM {

namespace {

// Points into the caller's log-likelihood vectors, so sorting moves only pairs and no draws; a
// Rung must not outlive those vectors.
struct Rung {
    double beta;
    const std::vector<double>* values;
};

[[noreturn]] void refuse(const char* function, const std::string& what) {
    throw std::invalid_argument(ZelError::message(function, what));
}

// The rungs in ascending beta, checked; `transitions` gets their common number of transitions.
std::vector<Rung> prepare(const char* function, const std::vector<double>& betas,
                          const std::vector<std::vector<double>>& logLikelihoods, std::size_t chainsPerRung,
                          std::size_t& transitions) {
    // Must come first: it makes logLikelihoods[0] and logLikelihoods[k] below valid to read.
    if (betas.size() < 2 || betas.size() != logLikelihoods.size())
        refuse(function, "needs at least 2 rungs and one series of log-likelihood values per beta");
    if (chainsPerRung == 0)
        refuse(function, "needs at least one chain per rung");
    std::vector<Rung> rungs;
    // Integer division drops a remainder, which the loop then catches for rung 0 too: 10 values
    // for 4 chains give 2 transitions here and a remainder of 2 there.
    transitions = logLikelihoods[0].size() / chainsPerRung;
    for (std::size_t k = 0; k < betas.size(); ++k) {
        const std::vector<double>& values = logLikelihoods[k];
        // The negated range test also refuses NaN, which would break the ordering that std::sort
        // needs.
        if (!(betas[k] >= 0.0 && betas[k] <= 1.0))
            refuse(function, "needs betas in [0, 1]");
        if (values.size() % chainsPerRung != 0 || values.size() / chainsPerRung != transitions ||
            transitions < 4)
            refuse(function,
                   "needs the same number (at least 4) of transitions of whole chains in every rung");
        // A value of -inf passes because stepping-stone gives it weight 0; the thermodynamic
        // estimator refuses it later itself.
        for (double v : values)
            if (std::isnan(v) || v == std::numeric_limits<double>::infinity())
                refuse(function, "needs log-likelihood values that are finite or -inf");
        rungs.push_back({betas[k], &values});
    }
    std::sort(rungs.begin(), rungs.end(), [](const Rung& a, const Rung& b) { return a.beta < b.beta; });
    // Sorting puts equal betas next to each other, so comparing neighbours finds every duplicate.
    for (std::size_t k = 1; k < rungs.size(); ++k)
        if (!(rungs[k].beta > rungs[k - 1].beta))
            refuse(function, "needs distinct betas");
    if (rungs.front().beta != 0.0 || rungs.back().beta != 1.0)
        refuse(function,
               "needs a ladder from beta = 0 to beta = 1 (a tempered move with max_temperature = inf)");
    return rungs;
}

// Variance of the mean of one series: its sample variance over the ESS of its mean (not
// rank-normalised, which would hide the heavy tails of log-likelihoods at small beta; capped at
// its length). The series combines every rung's chains per transition, so the correlations the swaps
// make between chains and between rungs are in it.
double varianceOfMean(const std::vector<double>& series) {
    const double n = static_cast<double>(series.size());
    double mean = 0.0;
    for (double x : series)
        mean += x;
    mean /= n;
    double squares = 0.0;
    for (double x : series)
        squares += (x - mean) * (x - mean);
    // The divisor is at least 3, since prepare() demands 4 transitions.
    const double variance = squares / (n - 1.0);
    // A constant series has no Monte Carlo error, so it returns 0 without asking for an ESS.
    if (!(variance > 0.0))
        return 0.0;
    const DiagnosticValues meanESS = computeMeanESS(series, static_cast<int>(series.size()), 1, 1);
    double ess = meanESS.values.empty() ? n : meanESS.values[0];
    // A missing, non-finite or non-positive ESS falls back to n, as for independent draws. With a
    // sample variance of 2 and an ESS of 50 the result is 0.04.
    ess = std::isfinite(ess) && ess > 0.0 ? std::min(ess, n) : n;
    return variance / ess;
}

// Keeps values[r] paired with betas[r] in the move's own rung order; sorting is left to prepare().
void gather(const TemperedMove& move, std::vector<double>& betas, std::vector<std::vector<double>>& values) {
    betas = move.getBetas();
    values.clear();
    for (std::size_t r = 0; r < betas.size(); ++r)
        values.push_back(move.getRungLogLikelihoods(r));
}

} // namespace

LogEvidenceEstimate estimateLogEvidenceThermodynamic(const std::vector<double>& betas,
                                                     const std::vector<std::vector<double>>& logLikelihoods,
                                                     std::size_t chainsPerRung, double logBaseMass) {
    const char* function = "estimateLogEvidenceThermodynamic()";
    std::size_t transitions = 0;
    const std::vector<Rung> rungs = prepare(function, betas, logLikelihoods, chainsPerRung, transitions);
    const std::size_t k = rungs.size(), m = chainsPerRung;
    // The trapezoid's weight of each rung; the integrand of transition s is the weighted sum of
    // the rungs' mean log L at s, so log Z is the mean of that series.
    std::vector<double> weight(k), variance(k);
    // Each rung gets half the gap on either side, and the end rungs have one gap only. Betas 0,
    // 0.25 and 1 give weights 0.125, 0.5 and 0.375, which sum to 1 as the ladder spans [0, 1].
    for (std::size_t r = 0; r < k; ++r) {
        const double left = r > 0 ? rungs[r].beta - rungs[r - 1].beta : 0.0;
        const double right = r + 1 < k ? rungs[r + 1].beta - rungs[r].beta : 0.0;
        weight[r] = 0.5 * (left + right);
    }
    std::vector<double> integrand(transitions, 0.0);
    for (std::size_t r = 0; r < k; ++r) {
        const std::vector<double>& v = *rungs[r].values;
        double sum = 0.0;
        for (double x : v) {
            // A single -inf would make the rung's mean, and with it log Z, -inf.
            if (!std::isfinite(x))
                refuse(function, "needs finite log-likelihood values in every rung");
            sum += x;
        }
        const double mean = sum / static_cast<double>(v.size());
        double squares = 0.0;
        for (double x : v)
            squares += (x - mean) * (x - mean);
        // Pools all chains and transitions of the rung; it feeds only the discretisation term, not
        // the Monte Carlo error.
        variance[r] = squares / static_cast<double>(v.size() - 1);
        for (std::size_t s = 0; s < transitions; ++s) {
            double rungSum = 0.0;
            for (std::size_t c = 0; c < m; ++c)
                rungSum += v[s * m + c];
            integrand[s] += weight[r] * rungSum / static_cast<double>(m);
        }
    }
    double integral = 0.0;
    for (double x : integrand)
        integral += x;
    integral /= static_cast<double>(transitions);
    // The terms are signed and may cancel between intervals. A gap of 0.25 over which the variance
    // falls from 40 to 10 adds 0.0625 / 12 * (-30) = -0.156. The sum widens the standard error and
    // does not correct logZ.
    double discretisation = 0.0;
    for (std::size_t r = 0; r + 1 < k; ++r) {
        const double h = rungs[r + 1].beta - rungs[r].beta;
        discretisation += h * h / 12.0 * (variance[r + 1] - variance[r]);
    }
    LogEvidenceEstimate estimate;
    estimate.logZ = logBaseMass + integral;
    estimate.standardError = std::sqrt(varianceOfMean(integrand) + discretisation * discretisation);
    estimate.method = "thermodynamic";
    return estimate;
}

LogEvidenceEstimate estimateLogEvidenceSteppingStone(const std::vector<double>& betas,
                                                     const std::vector<std::vector<double>>& logLikelihoods,
                                                     std::size_t chainsPerRung, double logBaseMass) {
    const char* function = "estimateLogEvidenceSteppingStone()";
    std::size_t transitions = 0;
    const std::vector<Rung> rungs = prepare(function, betas, logLikelihoods, chainsPerRung, transitions);
    const std::size_t m = chainsPerRung;
    // Per step r the ratio is the mean weight; the delta method makes the error of the sum of
    // their logs that of the mean of sum_r W_r(s) / mean(W_r), W_r(s) the mean weight at s.
    double logZ = logBaseMass;
    std::vector<double> linearised(transitions, 0.0), rungWeights(transitions);
    // Stops before the rung at beta = 1: its draws are checked by prepare() but do not enter this
    // estimate.
    for (std::size_t r = 0; r + 1 < rungs.size(); ++r) {
        const std::vector<double>& v = *rungs[r].values;
        const double step = rungs[r + 1].beta - rungs[r].beta;
        // Factoring out the largest exponent keeps exp() from underflowing. With a step of 0.5 and
        // log L of -2000 and -2002, largest is -1000, the weights are 1 and 0.368, and the rung
        // adds -1000 + log(0.684) = -1000.38.
        double largest = -std::numeric_limits<double>::infinity();
        for (double x : v)
            largest = std::max(largest, step * x);
        // One finite value is enough to go on: its weight is 1 at the maximum, so meanWeight is
        // positive and its log finite.
        if (!std::isfinite(largest))
            refuse(function, "found a rung whose log-likelihood values are all -inf");
        double total = 0.0;
        for (std::size_t s = 0; s < transitions; ++s) {
            double sum = 0.0;
            for (std::size_t c = 0; c < m; ++c)
                sum += std::exp(step * v[s * m + c] - largest);
            rungWeights[s] = sum / static_cast<double>(m);
            total += rungWeights[s];
        }
        const double meanWeight = total / static_cast<double>(transitions);
        logZ += largest + std::log(meanWeight);
        // Dividing by the mean cancels the factor exp(largest), so rungs of very different
        // magnitude add up on the same relative scale.
        for (std::size_t s = 0; s < transitions; ++s)
            linearised[s] += rungWeights[s] / meanWeight;
    }
    LogEvidenceEstimate estimate;
    estimate.logZ = logZ;
    estimate.standardError = std::sqrt(varianceOfMean(linearised));
    estimate.method = "stepping_stone";
    return estimate;
}

LogEvidenceEstimate estimateLogEvidenceThermodynamic(const TemperedMove& move, double logBaseMass) {
    std::vector<double> betas;
    std::vector<std::vector<double>> values;
    gather(move, betas, values);
    // A chain count of 0 is passed as 1, so it does not trip the check on chains and the record's
    // lengths decide whether prepare() accepts it.
    return estimateLogEvidenceThermodynamic(
        betas, values, std::max<std::size_t>(1, move.getNumChainsPerRung()), logBaseMass);
}

LogEvidenceEstimate estimateLogEvidenceSteppingStone(const TemperedMove& move, double logBaseMass) {
    std::vector<double> betas;
    std::vector<std::vector<double>> values;
    gather(move, betas, values);
    return estimateLogEvidenceSteppingStone(
        betas, values, std::max<std::size_t>(1, move.getNumChainsPerRung()), logBaseMass);
}

} // namespace ZelDREAM
