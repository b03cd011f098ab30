#include "zeldreamDiagnostics.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <numeric>
#include <stdexcept>
#include <utility>

#include "ErrorMessage.hpp"
#include "zeldreamNumerics.hpp"

namespace ZelDREAM {

namespace {

const double notANumber = std::numeric_limits<double>::quiet_NaN();
const double pi = 3.14159265358979323846;

// Fewer transitions than this (4 per split half) make every estimate unreliable.
const std::size_t minReliableTransitions = 8;

struct Layout {
    std::size_t numTransitions, numChains, numDimensions;
};

Layout checkLayout(const char* where, const std::vector<double>& samples, int numTransitions, int numChains,
                   int numDimensions) {
    if (numTransitions < 0 || numChains < 0 || numDimensions < 0)
        throw std::invalid_argument(
            ZelError::message(where, "needs non-negative numbers of transitions, chains and dimensions"));
    Layout layout{static_cast<std::size_t>(numTransitions), static_cast<std::size_t>(numChains),
                  static_cast<std::size_t>(numDimensions)};
    // Checked product: a size that overflows cannot match the vector anyway.
    const std::size_t limit = std::numeric_limits<std::size_t>::max();
    std::size_t perTransition = layout.numChains * layout.numDimensions;
    bool overflow = layout.numDimensions != 0 && perTransition / layout.numDimensions != layout.numChains;
    overflow = overflow || (perTransition != 0 && layout.numTransitions > limit / perTransition);
    if (overflow || samples.size() != layout.numTransitions * perTransition)
        throw std::invalid_argument(
            ZelError::message(where, "samples must hold numTransitions * numChains * numDimensions values"));
    return layout;
}

DiagnosticValues emptyResult(const Layout& layout) {
    DiagnosticValues result;
    result.values.assign(layout.numDimensions, notANumber);
    result.reliable.assign(layout.numDimensions, false);
    return result;
}

// The draws of one coordinate regrouped chain by chain: numChains sequences of `length` draws,
// sequence m at draws[m * length .. m * length + length - 1].
struct ChainSet {
    std::vector<double> draws;
    std::size_t numChains = 0;
    std::size_t length = 0;
};

// Split halves when every half has at least 2 draws, else whole chains. The middle draw of an
// odd-length chain belongs to neither half.
void extractChainsInto(const std::vector<double>& samples, const Layout& layout, std::size_t j, bool split,
                       ChainSet& set) {
    const std::size_t S = layout.numTransitions, N = layout.numChains, d = layout.numDimensions;
    split = split && S / 2 >= 2;
    set.length = split ? S / 2 : S;
    set.numChains = split ? 2 * N : N;
    set.draws.resize(set.numChains * set.length);
    for (std::size_t c = 0; c < N; ++c) {
        for (std::size_t half = 0; half < (split ? 2u : 1u); ++half) {
            const std::size_t first = half == 0 ? 0 : S - set.length;
            double* out = set.draws.data() + ((split ? 2 * c + half : c) * set.length);
            for (std::size_t t = 0; t < set.length; ++t)
                out[t] = samples[((first + t) * N + c) * d + j];
        }
    }
}

ChainSet extractChains(const std::vector<double>& samples, const Layout& layout, std::size_t j, bool split) {
    ChainSet set;
    extractChainsInto(samples, layout, j, split, set);
    return set;
}

bool allFinite(const std::vector<double>& v) {
    return std::all_of(v.begin(), v.end(), [](double x) { return std::isfinite(x); });
}

bool allEqual(const std::vector<double>& v) {
    return std::all_of(v.begin(), v.end(), [&](double x) { return x == v.front(); });
}

// Replaces every value by the normal score of its rank among all values (average rank for ties).
void rankNormalize(std::vector<double>& v) {
    const std::size_t T = v.size();
    std::vector<std::size_t> order(T);
    std::iota(order.begin(), order.end(), std::size_t{0});
    std::sort(order.begin(), order.end(), [&](std::size_t x, std::size_t y) { return v[x] < v[y]; });
    std::vector<double> scores(T);
    for (std::size_t first = 0; first < T;) {
        std::size_t last = first + 1;
        while (last < T && v[order[last]] == v[order[first]])
            ++last;
        // Ranks first+1 .. last share their mean.
        const double rank = 0.5 * static_cast<double>(first + 1 + last);
        const double score = numerics::inverseNormalCdf((rank - 0.375) / (static_cast<double>(T) + 0.25));
        for (std::size_t k = first; k < last; ++k)
            scores[order[k]] = score;
        first = last;
    }
    v.swap(scores);
}

double quantile(std::vector<double> values, double p) {
    std::sort(values.begin(), values.end());
    return numerics::sortedQuantile(values, p);
}

// Means and unbiased variances of every chain of a set.
void chainMoments(const ChainSet& set, std::vector<double>& means, std::vector<double>& variances) {
    const std::size_t n = set.length;
    means.assign(set.numChains, 0.0);
    variances.assign(set.numChains, 0.0);
    for (std::size_t m = 0; m < set.numChains; ++m) {
        const double* x = set.draws.data() + m * n;
        // Summing offsets from the first draw keeps the mean of a constant chain exact.
        double offsets = 0.0;
        for (std::size_t t = 0; t < n; ++t)
            offsets += x[t] - x[0];
        const double mean = x[0] + offsets / static_cast<double>(n);
        double squares = 0.0;
        for (std::size_t t = 0; t < n; ++t)
            squares += (x[t] - mean) * (x[t] - mean);
        means[m] = mean;
        variances[m] = squares / static_cast<double>(n - 1);
    }
}

// Within-chain variance W and the pooled estimate var+ of the marginal variance.
struct VarianceSplit {
    double within, pooled;
};

VarianceSplit varianceSplit(const std::vector<double>& means, const std::vector<double>& variances,
                            std::size_t n) {
    const std::size_t M = means.size();
    const double W = std::accumulate(variances.begin(), variances.end(), 0.0) / static_cast<double>(M);
    double betweenOverN = 0.0; // B / n: the variance of the chain means
    if (M > 1) {
        const double grand = std::accumulate(means.begin(), means.end(), 0.0) / static_cast<double>(M);
        for (double mean : means)
            betweenOverN += (mean - grand) * (mean - grand);
        betweenOverN /= static_cast<double>(M - 1);
    }
    const double nd = static_cast<double>(n);
    return {W, (nd - 1.0) / nd * W + betweenOverN};
}

// Leaves the chains' moments in `means` and `variances` (when it computes them).
double rHatOf(const ChainSet& set, std::vector<double>& means, std::vector<double>& variances) {
    if (set.numChains < 2 || set.length < 2)
        return notANumber;
    chainMoments(set, means, variances);
    const VarianceSplit v = varianceSplit(means, variances, set.length);
    return std::sqrt(v.pooled / v.within); // 0/0 gives NaN, B > 0 with W = 0 gives infinity
}

double rHatOf(const ChainSet& set) {
    std::vector<double> means, variances;
    return rHatOf(set, means, variances);
}

// Radix-2 FFT of one power-of-two length L, with its twiddle factors computed once and laid out
// stage by stage, so that every butterfly loop reads them in order. Complex products are written
// out by hand: std::complex multiplication checks for NaN on every product.
class FourierTransform {
public:
    explicit FourierTransform(std::size_t length) : L(length) {
        std::vector<double> cosines(L / 2), sines(L / 2);
        for (std::size_t k = 0; k < L / 2; ++k) {
            const double angle = -2.0 * pi * static_cast<double>(k) / static_cast<double>(L);
            cosines[k] = std::cos(angle);
            sines[k] = std::sin(angle);
        }
        // Stage len (2, 4, .., L) uses cosines[k * L / len] for k < len / 2, at offset len / 2 - 1.
        stageCosines.reserve(L);
        stageSines.reserve(L);
        for (std::size_t len = 2; len <= L; len <<= 1)
            for (std::size_t k = 0; k < len / 2; ++k) {
                stageCosines.push_back(cosines[k * (L / len)]);
                stageSines.push_back(sines[k * (L / len)]);
            }
        // The bit-reversal permutation's swaps, found once for every transform.
        for (std::size_t i = 1, j = 0; i < L; ++i) {
            std::size_t bit = L >> 1;
            for (; j & bit; bit >>= 1)
                j ^= bit;
            j ^= bit;
            if (i < j)
                swaps.emplace_back(i, j);
        }
    }

    std::size_t length() const { return L; }

    // In place on L entries of re and im; `inverse` flips the sign of the exponent, no scaling.
    void transform(std::vector<double>& reals, std::vector<double>& imags, bool inverse) const {
        double* const re = reals.data();
        double* const im = imags.data();
        for (const auto& [i, j] : swaps) {
            std::swap(re[i], re[j]);
            std::swap(im[i], im[j]);
        }
        const double sign = inverse ? -1.0 : 1.0;
        for (std::size_t len = 2; len <= L; len <<= 1) {
            const std::size_t halfLen = len / 2;
            const double* const wrs = stageCosines.data() + (halfLen - 1);
            const double* const wis = stageSines.data() + (halfLen - 1);
            for (std::size_t start = 0; start < L; start += len)
                butterflies(re + start, im + start, re + start + halfLen, im + start + halfLen, wrs, wis,
                            sign, halfLen);
        }
    }

private:
    // One stage's butterflies on four disjoint runs of halfLen entries: saying they are disjoint
    // lets the loop be vectorised (lane by lane, the same operations).
    static void butterflies(double* __restrict ra, double* __restrict ia, double* __restrict rb,
                            double* __restrict ib, const double* __restrict wrs, const double* __restrict wis,
                            double sign, std::size_t halfLen) {
        for (std::size_t k = 0; k < halfLen; ++k) {
            const double wr = wrs[k], wi = sign * wis[k];
            const double tr = wr * rb[k] - wi * ib[k];
            const double ti = wr * ib[k] + wi * rb[k];
            rb[k] = ra[k] - tr;
            ib[k] = ia[k] - ti;
            ra[k] += tr;
            ia[k] += ti;
        }
    }

    std::size_t L;
    std::vector<double> stageCosines, stageSines;
    std::vector<std::pair<std::size_t, std::size_t>> swaps;
};

// Working memory of the autocorrelation sums, reused from one chain set to the next.
struct AutocovarianceScratch {
    std::vector<double> means, variances, sums, power, re, im, zeros, directSums;
    std::unique_ptr<FourierTransform> fft;

    const FourierTransform& transformOf(std::size_t L) {
        if (!fft || fft->length() != L)
            fft = std::make_unique<FourierTransform>(L);
        return *fft;
    }
};

// Sum over chains of the lag-t autocovariance sums sum_i (x_i - mean)(x_{i+t} - mean), for t
// from 0 to n-1, into scratch.sums. By FFT with zero padding to at least 2n (no circular wrap);
// two real chains share one complex transform, since |X_k|^2 + |Y_k|^2 = (|Z_k|^2 + |Z_{L-k}|^2) / 2
// for Z = X + iY.
void summedAutocovariance(const ChainSet& set, const std::vector<double>& means,
                          AutocovarianceScratch& scratch) {
    const std::size_t n = set.length;
    std::size_t L = 1;
    while (L < 2 * n)
        L <<= 1;
    const FourierTransform& fft = scratch.transformOf(L);
    std::vector<double>&power = scratch.power, &re = scratch.re, &im = scratch.im;
    power.assign(L, 0.0);
    re.resize(L);
    im.resize(L);
    for (std::size_t m = 0; m < set.numChains; m += 2) {
        const bool pair = m + 1 < set.numChains;
        std::fill(re.begin(), re.end(), 0.0);
        std::fill(im.begin(), im.end(), 0.0);
        const double* x = set.draws.data() + m * n;
        for (std::size_t t = 0; t < n; ++t)
            re[t] = x[t] - means[m];
        if (pair)
            for (std::size_t t = 0; t < n; ++t)
                im[t] = x[n + t] - means[m + 1];
        fft.transform(re, im, false);
        for (std::size_t k = 0; k < L; ++k) {
            const std::size_t r = k == 0 ? 0 : L - k;
            power[k] += 0.5 * (re[k] * re[k] + im[k] * im[k] + re[r] * re[r] + im[r] * im[r]);
        }
    }
    std::fill(im.begin(), im.end(), 0.0);
    fft.transform(power, im, true);
    scratch.sums.resize(n);
    for (std::size_t t = 0; t < n; ++t)
        scratch.sums[t] = power[t] / static_cast<double>(L);
}

// Lags whose autocovariance sums the ESS sums directly before a transform takes over: Geyer's
// sequence ends within a few lags on chains that mix well or are thinned, where direct sums cost
// a fraction of transforming every chain, and a transform costs about this many direct lags.
constexpr std::size_t kDirectLags = 16;

// The autocovariance sums of lags [from, to) of the centred chains, summed directly: per chain
// in four interleaved partial sums (in a fixed order), the chains' sums added in chain order.
void directAutocovariance(const double* centred, std::size_t numChains, std::size_t n, std::size_t from,
                          std::size_t to, std::vector<double>& sums) {
    for (std::size_t t = from; t < to; ++t)
        sums[t] = 0.0;
    for (std::size_t m = 0; m < numChains; ++m) {
        const double* y = centred + m * n;
        for (std::size_t t = from; t < to; ++t) {
            const std::size_t count = n - t;
            double s0 = 0.0, s1 = 0.0, s2 = 0.0, s3 = 0.0;
            std::size_t i = 0;
            for (; i + 4 <= count; i += 4) {
                s0 += y[i] * y[i + t];
                s1 += y[i + 1] * y[i + 1 + t];
                s2 += y[i + 2] * y[i + 2 + t];
                s3 += y[i + 3] * y[i + 3 + t];
            }
            for (; i < count; ++i)
                s0 += y[i] * y[i + t];
            sums[t] += (s0 + s1) + (s2 + s3);
        }
    }
}

struct Estimate {
    double value;
    bool reliable;
};

// ESS of a chain set by Geyer's initial monotone sequence over the combined autocorrelation.
// With `haveMoments`, scratch.means and scratch.variances already hold the set's chain moments.
// Leaves every chain centred on its mean (when it gets that far).
Estimate essOf(ChainSet& set, AutocovarianceScratch& scratch, bool haveMoments = false) {
    const std::size_t M = set.numChains, n = set.length;
    if (M < 1 || n < 2)
        return {notANumber, false};
    if (!haveMoments)
        chainMoments(set, scratch.means, scratch.variances);
    const VarianceSplit v = varianceSplit(scratch.means, scratch.variances, n);
    if (!(v.within > 0.0) || !std::isfinite(v.pooled))
        return {notANumber, false};
    // The sums of the lags the sequence reaches: the first kDirectLags directly, in two blocks,
    // the rest from one transform.
    double* const centred = set.draws.data();
    for (std::size_t m = 0; m < M; ++m)
        for (std::size_t t = 0; t < n; ++t)
            centred[m * n + t] -= scratch.means[m];
    std::vector<double>& direct = scratch.directSums;
    direct.assign(std::min(n, kDirectLags), 0.0);
    std::size_t known = 0;
    const std::vector<double>* transformed = nullptr;
    auto sumAt = [&](std::size_t t) {
        if (t < direct.size()) {
            if (t >= known) {
                const std::size_t to = std::min(direct.size(), known == 0 ? kDirectLags / 2 : kDirectLags);
                directAutocovariance(centred, M, n, known, to, direct);
                known = to;
            }
            return direct[t];
        }
        if (transformed == nullptr) {
            // The chains are centred already (x - 0 is x, -0 included).
            scratch.zeros.assign(M, 0.0);
            summedAutocovariance(set, scratch.zeros, scratch);
            transformed = &scratch.sums;
        }
        return (*transformed)[t];
    };
    // mean over chains of s_m^2 rho_{t,m} = sums[t] / (M (n - 1))
    const double toCovariance = 1.0 / (static_cast<double>(M) * static_cast<double>(n - 1));
    auto rho = [&](std::size_t t) { return 1.0 - (v.within - sumAt(t) * toCovariance) / v.pooled; };
    double tau = -1.0;
    double previous = std::numeric_limits<double>::infinity();
    bool ended = false;
    for (std::size_t k = 0; 2 * k + 1 < n; ++k) {
        const double P = rho(2 * k) + rho(2 * k + 1);
        if (!(P > 0.0)) {
            ended = true;
            break;
        }
        previous = std::min(previous, P);
        tau += 2.0 * previous;
    }
    const double T = static_cast<double>(M * n);
    tau = std::max(tau, 1.0 / std::log10(std::max(T, 10.0)));
    return {T / tau, ended};
}

Estimate essOf(ChainSet& set) {
    AutocovarianceScratch scratch;
    return essOf(set, scratch);
}

// Tail ESS from the 5 % and 95 % quantiles of the set's draws; `indicator` is working memory.
Estimate tailEssOfQuantiles(const ChainSet& set, double q05, double q95, ChainSet& indicator,
                            AutocovarianceScratch& scratch) {
    Estimate result{std::numeric_limits<double>::infinity(), true};
    indicator.numChains = set.numChains;
    indicator.length = set.length;
    indicator.draws.resize(set.draws.size());
    for (const double q : {q05, q95}) {
        for (std::size_t i = 0; i < set.draws.size(); ++i)
            indicator.draws[i] = set.draws[i] <= q ? 1.0 : 0.0;
        const Estimate e = essOf(indicator, scratch);
        // A constant indicator (NaN) must be reported, not hidden by the other quantile.
        if (std::isnan(e.value) || e.value < result.value)
            result.value = std::isnan(result.value) ? result.value : e.value;
        result.reliable = result.reliable && e.reliable;
    }
    return result;
}

Estimate tailEssOf(const ChainSet& set) {
    if (set.length < 2)
        return {notANumber, false};
    std::vector<double> sorted = set.draws;
    std::sort(sorted.begin(), sorted.end());
    ChainSet indicator;
    AutocovarianceScratch scratch;
    return tailEssOfQuantiles(set, numerics::sortedQuantile(sorted, 0.05),
                              numerics::sortedQuantile(sorted, 0.95), indicator, scratch);
}

// Sokal's self-consistent window: tau(M) = 1 + 2 sum_{t=1..M} rho_t, smallest M >= c tau(M).
Estimate autocorrelationTimeOf(const ChainSet& set) {
    const std::size_t n = set.length;
    if (set.numChains < 1 || n < 2)
        return {notANumber, false};
    AutocovarianceScratch scratch;
    chainMoments(set, scratch.means, scratch.variances);
    summedAutocovariance(set, scratch.means, scratch);
    const std::vector<double>& sums = scratch.sums;
    if (!(sums[0] > 0.0))
        return {notANumber, false};
    const double windowFactor = 5.0;
    double tau = 1.0;
    for (std::size_t window = 1; window < n; ++window) {
        tau += 2.0 * sums[window] / sums[0];
        if (static_cast<double>(window) >= windowFactor * tau)
            return {tau, tau > 0.0 && static_cast<double>(n) >= 50.0 * tau};
    }
    return {tau, false};
}

// Normal scores of average ranks for one count T of analysed draws, each computed once: the
// score of ranks first+1 .. last (their mean (first + 1 + last) / 2) is kept at first + 1 + last.
class RankScores {
public:
    explicit RankScores(std::size_t count) : T(count), scores(2 * count + 2, notANumber) {}
    std::size_t count() const { return T; }
    double score(std::size_t rankSum) {
        double& s = scores[rankSum];
        if (std::isnan(s)) {
            const double rank = 0.5 * static_cast<double>(rankSum);
            s = numerics::inverseNormalCdf((rank - 0.375) / (static_cast<double>(T) + 0.25));
        }
        return s;
    }

private:
    std::size_t T;
    std::vector<double> scores;
};

struct Ranked {
    double value;
    std::uint32_t index;
    bool operator<(const Ranked& other) const { return value < other.value; }
};

// numerics::sortedQuantile() (the same arithmetic) of the values of `sorted`, read in place.
double rankedQuantile(const std::vector<Ranked>& sorted, double q) {
    const std::size_t n = sorted.size();
    const double position = q * static_cast<double>(n - 1);
    const std::size_t below = std::min(static_cast<std::size_t>(position), n - 1);
    const std::size_t above = std::min(below + 1, n - 1);
    const double weight = position - static_cast<double>(below);
    return sorted[below].value + weight * (sorted[above].value - sorted[below].value);
}

// As rankNormalize() (the same scores, bit for bit), from values sorted with their indices.
void scoresOfSorted(const std::vector<Ranked>& sorted, RankScores& table, std::vector<double>& out) {
    const std::size_t T = sorted.size();
    out.resize(T);
    for (std::size_t first = 0; first < T;) {
        std::size_t last = first + 1;
        while (last < T && sorted[last].value == sorted[first].value)
            ++last;
        const double score = table.score(first + 1 + last);
        for (std::size_t k = first; k < last; ++k)
            out[sorted[k].index] = score;
        first = last;
    }
}

// An unsigned key in the order of the (finite) doubles; -0 and +0 are neighbours, so they still
// meet as one tie group.
std::uint64_t orderKey(double v) {
    std::uint64_t bits = 0;
    std::memcpy(&bits, &v, sizeof bits);
    return (bits >> 63) != 0 ? ~bits : bits | (std::uint64_t{1} << 63);
}

// Sorts finite values with their indices: by bytes of the order key (least significant first,
// skipping the bytes all keys share) for many values, std::sort for few. The order of equal
// values does not matter to any caller.
void sortWithIndices(const std::vector<double>& values, std::vector<Ranked>& sorted,
                     std::vector<Ranked>& spare) {
    const std::size_t n = values.size();
    sorted.resize(n);
    for (std::size_t i = 0; i < n; ++i)
        sorted[i] = {values[i], static_cast<std::uint32_t>(i)};
    if (n < 512) {
        std::sort(sorted.begin(), sorted.end());
        return;
    }
    std::vector<std::array<std::uint32_t, 256>> counts(8);
    for (auto& c : counts)
        c.fill(0);
    for (double v : values) {
        const std::uint64_t key = orderKey(v);
        for (int b = 0; b < 8; ++b)
            ++counts[static_cast<std::size_t>(b)][(key >> (8 * b)) & 0xFF];
    }
    spare.resize(n);
    for (int b = 0; b < 8; ++b) {
        std::array<std::uint32_t, 256>& c = counts[static_cast<std::size_t>(b)];
        if (c[(orderKey(values[0]) >> (8 * b)) & 0xFF] == n)
            continue; // every key has this byte
        std::uint32_t at = 0;
        for (std::uint32_t& count : c) {
            const std::uint32_t here = count;
            count = at;
            at += here;
        }
        for (const Ranked& r : sorted)
            spare[c[(orderKey(r.value) >> (8 * b)) & 0xFF]++] = r;
        sorted.swap(spare);
    }
}

// The folded values |x - median| of values sorted with their indices, in ascending order: those
// below the median fold in reverse order and merge with those above (each sequence monotone,
// since rounded subtraction is), with no sort.
void foldSorted(const std::vector<Ranked>& sorted, double median, std::vector<Ranked>& folded) {
    const std::size_t n = sorted.size();
    folded.resize(n);
    std::size_t right =
        static_cast<std::size_t>(std::lower_bound(sorted.begin(), sorted.end(), median,
                                                  [](const Ranked& r, double m) { return r.value < m; }) -
                                 sorted.begin());
    std::size_t left = right;
    for (std::size_t k = 0; k < n; ++k) {
        const double below = left > 0 ? std::fabs(sorted[left - 1].value - median) : 0.0;
        const double above = right < n ? std::fabs(sorted[right].value - median) : 0.0;
        if (left > 0 && (right == n || below <= above)) {
            --left;
            folded[k] = {below, sorted[left].index};
        } else {
            folded[k] = {above, sorted[right].index};
            ++right;
        }
    }
}

enum class Kind { rHat, foldedRHat, bulkEss, tailEss, autocorrelationTime, meanEss };

DiagnosticValues diagnose(const std::vector<double>& samples, int numTransitions, int numChains,
                          int numDimensions, Kind kind) {
    static const char* const names[] = {
        "computeSplitRHat()", "computeFoldedSplitRHat()",     "computeBulkESS()",
        "computeTailESS()",   "computeAutocorrelationTime()", "computeMeanESS()"};
    const Layout layout =
        checkLayout(names[static_cast<int>(kind)], samples, numTransitions, numChains, numDimensions);
    DiagnosticValues result = emptyResult(layout);
    if (layout.numTransitions == 0 || layout.numChains == 0)
        return result;
    const bool longEnough = layout.numTransitions >= minReliableTransitions;
    for (std::size_t j = 0; j < layout.numDimensions; ++j) {
        ChainSet set = extractChains(samples, layout, j, kind != Kind::autocorrelationTime);
        if (!allFinite(set.draws))
            continue;
        const bool constant = allEqual(set.draws);
        Estimate e{notANumber, false};
        switch (kind) {
            case Kind::rHat:
                rankNormalize(set.draws);
                e = {rHatOf(set), true};
                break;
            case Kind::foldedRHat: {
                const double median = quantile(set.draws, 0.5);
                for (double& x : set.draws)
                    x = std::fabs(x - median);
                rankNormalize(set.draws);
                e = {rHatOf(set), true};
                break;
            }
            case Kind::bulkEss:
                rankNormalize(set.draws);
                e = essOf(set);
                break;
            case Kind::tailEss:
                e = tailEssOf(set);
                break;
            case Kind::autocorrelationTime:
                e = autocorrelationTimeOf(set);
                break;
            case Kind::meanEss:
                e = essOf(set);
                break;
        }
        result.values[j] = e.value;
        result.reliable[j] = e.reliable && longEnough && !constant && std::isfinite(e.value);
    }
    return result;
}

} // namespace

bool DiagnosticValues::allReliable() const {
    return std::all_of(reliable.begin(), reliable.end(), [](bool r) { return r; });
}

namespace {

// The value that `better` prefers over all others; NaN when empty or when any value is NaN, so
// a threshold test on the result fails rather than passes.
double extremeValue(const std::vector<double>& values, bool (*better)(double, double)) {
    if (values.empty())
        return notANumber;
    double result = values.front();
    for (double x : values) {
        if (std::isnan(x))
            return notANumber;
        if (better(x, result))
            result = x;
    }
    return result;
}

} // namespace

double DiagnosticValues::maxValue() const {
    return extremeValue(values, [](double a, double b) { return a > b; });
}

double DiagnosticValues::minValue() const {
    return extremeValue(values, [](double a, double b) { return a < b; });
}

DiagnosticValues computeSplitRHat(const std::vector<double>& samples, int numTransitions, int numChains,
                                  int numDimensions) {
    return diagnose(samples, numTransitions, numChains, numDimensions, Kind::rHat);
}

DiagnosticValues computeFoldedSplitRHat(const std::vector<double>& samples, int numTransitions, int numChains,
                                        int numDimensions) {
    return diagnose(samples, numTransitions, numChains, numDimensions, Kind::foldedRHat);
}

DiagnosticValues computeBulkESS(const std::vector<double>& samples, int numTransitions, int numChains,
                                int numDimensions) {
    return diagnose(samples, numTransitions, numChains, numDimensions, Kind::bulkEss);
}

DiagnosticValues computeTailESS(const std::vector<double>& samples, int numTransitions, int numChains,
                                int numDimensions) {
    return diagnose(samples, numTransitions, numChains, numDimensions, Kind::tailEss);
}

DiagnosticValues computeAutocorrelationTime(const std::vector<double>& samples, int numTransitions,
                                            int numChains, int numDimensions) {
    return diagnose(samples, numTransitions, numChains, numDimensions, Kind::autocorrelationTime);
}

DiagnosticValues computeMeanESS(const std::vector<double>& samples, int numTransitions, int numChains,
                                int numDimensions) {
    return diagnose(samples, numTransitions, numChains, numDimensions, Kind::meanEss);
}

DiagnosticValues computeAcceptanceRate(const std::vector<double>& samples, int numTransitions, int numChains,
                                       int numDimensions) {
    const Layout layout =
        checkLayout("computeAcceptanceRate()", samples, numTransitions, numChains, numDimensions);
    DiagnosticValues result = emptyResult(layout);
    const std::size_t S = layout.numTransitions, N = layout.numChains, d = layout.numDimensions;
    if (S < 2 || N == 0)
        return result;
    for (std::size_t j = 0; j < d; ++j) {
        std::size_t moved = 0;
        for (std::size_t s = 1; s < S; ++s)
            for (std::size_t c = 0; c < N; ++c)
                moved += samples[(s * N + c) * d + j] != samples[((s - 1) * N + c) * d + j];
        result.values[j] = static_cast<double>(moved) / (static_cast<double>(S - 1) * static_cast<double>(N));
        result.reliable[j] = S >= minReliableTransitions;
    }
    return result;
}

struct ConvergenceWorkspace::State {
    ChainSet set, ranked, folded;
    std::vector<Ranked> sorted, spare;
    std::vector<double> foldedMeans, foldedVariances;
    AutocovarianceScratch autocovariance;
    std::unique_ptr<RankScores> table;
};

// The workspace's state, made on first use (a moved-from workspace has none).
struct ConvergenceWorkspaceAccess {
    static ConvergenceWorkspace::State& of(ConvergenceWorkspace& workspace) {
        if (!workspace.state)
            workspace.state = std::make_unique<ConvergenceWorkspace::State>();
        return *workspace.state;
    }
};

namespace {

// The four diagnostics of a convergence check; with `limits`, stops at the first figure of any
// coordinate that fails them (the cheap R-hats first, the ESS with their transforms after), the
// figures not reached left NaN and unreliable. True when every figure met the limits.
bool diagnoseConvergence(const char* where, const std::vector<double>& samples, int numTransitions,
                         int numChains, int numDimensions, const ConvergenceLimits* limits,
                         ConvergenceDiagnostics& result, ConvergenceWorkspace::State& scratch) {
    const Layout layout = checkLayout(where, samples, numTransitions, numChains, numDimensions);
    result.splitRHat = result.foldedSplitRHat = result.bulkESS = result.tailESS = emptyResult(layout);
    if (layout.numTransitions == 0 || layout.numChains == 0)
        return layout.numDimensions == 0;
    const bool longEnough = layout.numTransitions >= minReliableTransitions;
    const auto meets = [&](const DiagnosticValues& v, std::size_t j, bool isRHat) {
        if (!v.reliable[j])
            return false;
        return isRHat ? v.values[j] <= limits->maxRHat
                      : v.values[j] >= (&v == &result.bulkESS ? limits->minBulkESS : limits->minTailESS);
    };
    if (layout.numTransitions * layout.numChains > std::numeric_limits<std::uint32_t>::max()) {
        // Beyond the indices of the shared sort: the functions one by one.
        result.splitRHat = computeSplitRHat(samples, numTransitions, numChains, numDimensions);
        result.foldedSplitRHat = computeFoldedSplitRHat(samples, numTransitions, numChains, numDimensions);
        result.bulkESS = computeBulkESS(samples, numTransitions, numChains, numDimensions);
        result.tailESS = computeTailESS(samples, numTransitions, numChains, numDimensions);
        if (limits != nullptr)
            for (std::size_t j = 0; j < layout.numDimensions; ++j)
                if (!meets(result.splitRHat, j, true) || !meets(result.foldedSplitRHat, j, true) ||
                    !meets(result.bulkESS, j, false) || !meets(result.tailESS, j, false))
                    return false;
        return true;
    }
    // No ESS exceeds T log10(max(T, 10)) of the T analysed draws (the estimate's cap): an ESS
    // limit above it fails before any figure is computed (the margin covers the cap's rounding).
    if (limits != nullptr && layout.numDimensions > 0) {
        const std::size_t S = layout.numTransitions, analysed = S / 2 >= 2 ? 2 * (S / 2) : S;
        const double T = static_cast<double>(analysed) * static_cast<double>(layout.numChains);
        if (std::max(limits->minBulkESS, limits->minTailESS) >
            T * std::log10(std::max(T, 10.0)) * (1.0 + 1e-9))
            return false;
    }
    ChainSet &set = scratch.set, &ranked = scratch.ranked, &folded = scratch.folded;
    std::vector<Ranked>&sorted = scratch.sorted, &spare = scratch.spare;
    AutocovarianceScratch& autocovariance = scratch.autocovariance;
    bool met = true;
    for (std::size_t j = 0; j < layout.numDimensions; ++j) {
        extractChainsInto(samples, layout, j, true, set);
        if (!allFinite(set.draws)) {
            met = false;
            if (limits != nullptr)
                return false;
            continue;
        }
        const bool constant = allEqual(set.draws);
        // Records one figure; false when the limits are given and it fails them.
        const auto flag = [&](DiagnosticValues& into, const Estimate& e, bool isRHat) {
            into.values[j] = e.value;
            into.reliable[j] = e.reliable && longEnough && !constant && std::isfinite(e.value);
            return limits == nullptr || meets(into, j, isRHat);
        };
        // The scores depend on the number of draws alone: a table of the same count is kept.
        if (!scratch.table || scratch.table->count() != set.draws.size())
            scratch.table = std::make_unique<RankScores>(set.draws.size());
        // One sort serves the ranks, the median, the tail quantiles and the folded ranks.
        sortWithIndices(set.draws, sorted, spare);
        ranked.numChains = folded.numChains = set.numChains;
        ranked.length = folded.length = set.length;
        scoresOfSorted(sorted, *scratch.table, ranked.draws);
        // The ranked chains' moments serve their R-hat here and their bulk ESS below.
        bool rankedMoments = set.numChains >= 2 && set.length >= 2;
        if (!flag(result.splitRHat, {rHatOf(ranked, autocovariance.means, autocovariance.variances), true},
                  true))
            return false;
        foldSorted(sorted, rankedQuantile(sorted, 0.5), spare);
        scoresOfSorted(spare, *scratch.table, folded.draws);
        if (!flag(result.foldedSplitRHat,
                  {rHatOf(folded, scratch.foldedMeans, scratch.foldedVariances), true}, true))
            return false;
        if (!flag(result.bulkESS, essOf(ranked, autocovariance, rankedMoments), false))
            return false;
        if (!flag(result.tailESS,
                  // The folded chains are done with: their room holds the indicators.
                  set.length >= 2 ? tailEssOfQuantiles(set, rankedQuantile(sorted, 0.05),
                                                       rankedQuantile(sorted, 0.95), folded, autocovariance)
                                  : Estimate{notANumber, false},
                  false))
            return false;
    }
    return met;
}

} // namespace

ConvergenceWorkspace::ConvergenceWorkspace() : state(std::make_unique<State>()) {}
ConvergenceWorkspace::~ConvergenceWorkspace() = default;
ConvergenceWorkspace::ConvergenceWorkspace(ConvergenceWorkspace&&) noexcept = default;
ConvergenceWorkspace& ConvergenceWorkspace::operator=(ConvergenceWorkspace&&) noexcept = default;

ConvergenceDiagnostics computeConvergenceDiagnostics(const std::vector<double>& samples, int numTransitions,
                                                     int numChains, int numDimensions) {
    ConvergenceWorkspace workspace;
    return computeConvergenceDiagnostics(samples, numTransitions, numChains, numDimensions, workspace);
}

ConvergenceDiagnostics computeConvergenceDiagnostics(const std::vector<double>& samples, int numTransitions,
                                                     int numChains, int numDimensions,
                                                     ConvergenceWorkspace& workspace) {
    ConvergenceDiagnostics result;
    diagnoseConvergence("computeConvergenceDiagnostics()", samples, numTransitions, numChains, numDimensions,
                        nullptr, result, ConvergenceWorkspaceAccess::of(workspace));
    return result;
}

bool meetsConvergenceLimits(const std::vector<double>& samples, int numTransitions, int numChains,
                            int numDimensions, const ConvergenceLimits& limits,
                            ConvergenceDiagnostics* figures) {
    ConvergenceWorkspace workspace;
    return meetsConvergenceLimits(samples, numTransitions, numChains, numDimensions, limits, figures,
                                  workspace);
}

bool meetsConvergenceLimits(const std::vector<double>& samples, int numTransitions, int numChains,
                            int numDimensions, const ConvergenceLimits& limits,
                            ConvergenceDiagnostics* figures, ConvergenceWorkspace& workspace) {
    ConvergenceDiagnostics result;
    const bool met =
        diagnoseConvergence("meetsConvergenceLimits()", samples, numTransitions, numChains, numDimensions,
                            &limits, result, ConvergenceWorkspaceAccess::of(workspace));
    if (figures != nullptr)
        *figures = std::move(result);
    return met;
}

} // namespace ZelDREAM
