// GaussianLikelihood: worked examples, agreement of the three covariance forms, the identity
// with the Gaussian log-likelihood it stands for, the result vector, and constructor errors.

#include <gtest/gtest.h>

#include <cmath>
#include <cstddef>
#include <limits>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "zdrCorePDF.hpp"

using namespace ZelDREAM;

namespace {

// Runs one batch of numModel evaluations, stored one after another in model, and returns the
// values. The data arguments are passed as 0 and null because the constructor already received the
// samples, so a test using this helper also shows that a call works without them.
std::vector<double> evaluate(GaussianLikelihood& likelihood, const std::vector<double>& model, int numModel,
                             bool useLogForm) {
    std::vector<double> result;
    likelihood.getLikelihood(numModel, model.data(), result, 0, nullptr, useLogForm);
    return result;
}

// The two numbers in the formula follow from the input: the quadratic factor is -numData / c = -2
// / 2 = -1, and the linear factor is S / c = 8 / 2 = 4, where S is twice the sum of the data.
TEST(GaussianLikelihood, ScalarWorkedExample) {
    // n = 1, c = 2, data 1 and 3: S = 8, quadratic factor -1, l(m) = -m^2 + 4m.
    const double c = 2.0, data[] = {1.0, 3.0};
    GaussianLikelihood likelihood(1, covariance_scalar, &c, 2, data);
    // The models are not sorted, so a result stored in the wrong place shows. By hand: m = 2 gives
    // -4 + 8 = 4, m = 0 gives 0, m = 1 gives -1 + 4 = 3 and m = -1 gives -1 - 4 = -5. Small
    // integers are exact in double, hence EXPECT_EQ.
    const std::vector<double> result = evaluate(likelihood, {2.0, 0.0, 1.0, -1.0}, 4, true);
    EXPECT_EQ(result, (std::vector<double>{4.0, 0.0, 3.0, -5.0}));
    // l(2) = -((1 - 2)^2 + (3 - 2)^2)/2 + (1 + 9)/2: no factor 1/2, plus the data-only term.
    EXPECT_EQ(result[0], -((1.0 - 2.0) * (1.0 - 2.0) + (3.0 - 2.0) * (3.0 - 2.0)) / 2.0 + (1.0 + 9.0) / 2.0);
}

TEST(GaussianLikelihood, FullWorkedExampleReadsOnlyTheLowerTriangle) {
    // C = ((4, 2), (2, 3)), L = ((2, .), (1, sqrt 2)), data (1, 0), model (1, 1):
    // z = (1/8, 1/4), l = -3/8 + 1/4 = -1/8.
    const double covariance[] = {4.0, 2.0, 2.0, 3.0};
    // In row-major order, index 1 is row 0, column 1, the one entry above the diagonal. Reading it
    // anywhere in the factorization or the solves would spread the NaN into the result.
    const double upperIsGarbage[] = {4.0, std::numeric_limits<double>::quiet_NaN(), 2.0, 3.0};
    const double data[] = {1.0, 0.0};
    GaussianLikelihood likelihood(2, covariance_full, covariance, 1, data);
    GaussianLikelihood lowerOnly(2, covariance_full, upperIsGarbage, 1, data);
    const std::vector<double> model = {1.0, 1.0};
    // Check of z: C z = (4/8 + 2/4, 2/8 + 3/4) = (1, 1), which is the model. Then m'z = 3/8, and
    // twice the data times z is 2 * 1/8 = 1/4.
    EXPECT_NEAR(evaluate(likelihood, model, 1, true)[0], -0.125, 1e-15);
    EXPECT_NEAR(evaluate(likelihood, model, 1, false)[0], std::exp(-0.125), 1e-15);
    // Besides demanding identical bits, this also fails if both sides were NaN, because NaN
    // compares unequal to itself.
    EXPECT_EQ(evaluate(lowerOnly, model, 1, true), evaluate(likelihood, model, 1, true));
}

//! Random positive definite matrix B B^T + n I (row-major), data and model outputs.
struct Problem {
    int n, numData, numModel;
    std::vector<double> covariance, data, model;
};

// The draws come from one engine in a fixed order: matrix, data, model. Changing a size or the
// order changes every later number. The standard fixes the output of mt19937 but not that of
// normal_distribution, so the problem can differ between standard libraries, and the tests must
// not rely on particular values.
Problem randomProblem(int n, int numData, int numModel, unsigned seed) {
    std::mt19937 engine(seed);
    std::normal_distribution<double> normal(0.0, 1.0);
    Problem p{n, numData, numModel, {}, {}, {}};
    std::vector<double> b(static_cast<std::size_t>(n * n));
    for (double& v : b)
        v = normal(engine);
    p.covariance.assign(static_cast<std::size_t>(n * n), 0.0);
    for (int i = 0; i < n; ++i)
        for (int k = 0; k < n; ++k) {
            // B B^T alone has no negative eigenvalue but could come close to singular. Adding n on
            // the diagonal lifts each eigenvalue to at least n, so the Cholesky factorization
            // always has positive pivots.
            double sum = i == k ? n : 0.0;
            for (int m = 0; m < n; ++m)
                sum += b[static_cast<std::size_t>(i * n + m)] * b[static_cast<std::size_t>(k * n + m)];
            p.covariance[static_cast<std::size_t>(i * n + k)] = sum;
        }
    // Samples scatter around 0.5 and models around 0, each stored as n consecutive numbers.
    for (int i = 0; i < numData * n; ++i)
        p.data.push_back(0.5 + normal(engine));
    for (int i = 0; i < numModel * n; ++i)
        p.model.push_back(normal(engine));
    return p;
}

//! W r for W = C^-1, by Gauss-Jordan elimination with partial pivoting (independent of Cholesky).
std::vector<double> solve(std::vector<double> a, std::vector<double> r) {
    // Both arguments are taken by value, because the elimination overwrites them. The size comes
    // from r, so a must hold n * n numbers and be invertible; a zero pivot would divide by zero.
    const std::size_t n = r.size();
    for (std::size_t col = 0; col < n; ++col) {
        // The row with the largest entry in this column, at or below the diagonal, becomes the
        // pivot row. Rows above are already used as pivots and must stay where they are.
        std::size_t best = col;
        for (std::size_t row = col + 1; row < n; ++row)
            if (std::fabs(a[row * n + col]) > std::fabs(a[best * n + col]))
                best = row;
        for (std::size_t k = 0; k < n; ++k)
            std::swap(a[col * n + k], a[best * n + k]);
        std::swap(r[col], r[best]);
        for (std::size_t row = 0; row < n; ++row) {
            // All other rows are cleared, those above the pivot as well as those below. The matrix
            // therefore ends up diagonal, and one division per unknown replaces a backward
            // substitution.
            if (row == col)
                continue;
            // The factor has to be stored before the inner loop, which starts at column 0 and
            // overwrites a[row * n + col] itself.
            const double f = a[row * n + col] / a[col * n + col];
            for (std::size_t k = 0; k < n; ++k)
                a[row * n + k] -= f * a[col * n + k];
            r[row] -= f * r[col];
        }
    }
    for (std::size_t i = 0; i < n; ++i)
        r[i] /= a[i * n + i];
    return r;
}

//! -sum_s (v_s - m)' W (v_s - m) + sum_s v_s' W v_s, term by term.
double reference(const Problem& p, const std::vector<double>& covariance, const double* m) {
    // Computes the expected value the long way, with two linear solves per sample. Multiplied out,
    // v'Wv cancels and -N m'Wm + 2 (sum of v)'W m is left, the form with a quadratic and a linear
    // factor. For the scalar example with m = 2, sample 1 gives -1/2 + 1/2 = 0 and sample 3 gives
    // -1/2 + 9/2 = 4, together 4.
    const std::size_t n = static_cast<std::size_t>(p.n);
    double value = 0.0;
    for (int s = 0; s < p.numData; ++s) {
        const double* v = p.data.data() + static_cast<std::size_t>(s) * n;
        std::vector<double> residual(n), sample(v, v + n);
        for (std::size_t k = 0; k < n; ++k)
            residual[k] = v[k] - m[k];
        const std::vector<double> wr = solve(covariance, residual), wv = solve(covariance, sample);
        for (std::size_t k = 0; k < n; ++k)
            value += -residual[k] * wr[k] + v[k] * wv[k];
    }
    return value;
}

TEST(GaussianLikelihood, EqualsTheGaussianLogLikelihoodWithoutHalfAndConstant) {
    const Problem p = randomProblem(6, 4, 5, 11);
    const std::size_t n = static_cast<std::size_t>(p.n);
    std::vector<double> variances(n), diagonalMatrix(n * n, 0.0);
    // The diagonal likelihood uses only the diagonal of the full covariance. The same numbers go
    // into a full matrix too, because reference() takes nothing else.
    for (std::size_t k = 0; k < n; ++k)
        diagonalMatrix[k * n + k] = variances[k] = p.covariance[k * n + k];
    GaussianLikelihood full(p.n, covariance_full, p.covariance.data(), p.numData, p.data.data());
    GaussianLikelihood diagonal(p.n, covariance_diagonal, variances.data(), p.numData, p.data.data());
    const std::vector<double> fullValues = evaluate(full, p.model, p.numModel, true);
    const std::vector<double> diagonalValues = evaluate(diagonal, p.model, p.numModel, true);
    for (int j = 0; j < p.numModel; ++j) {
        const double* m = p.model.data() + static_cast<std::size_t>(j) * n;
        const double expectFull = reference(p, p.covariance, m);
        const double expectDiagonal = reference(p, diagonalMatrix, m);
        // The tolerance is relative for large values and absolute near zero: the 1 keeps it from
        // shrinking to nothing when the expected value is close to 0. Exact equality is out of
        // reach here, since elimination and Cholesky round differently.
        EXPECT_NEAR(fullValues[static_cast<std::size_t>(j)], expectFull,
                    1e-12 * (1.0 + std::fabs(expectFull)));
        EXPECT_NEAR(diagonalValues[static_cast<std::size_t>(j)], expectDiagonal,
                    1e-12 * (1.0 + std::fabs(expectDiagonal)));
    }
}

TEST(GaussianLikelihood, ThreeFormsAgreeOnAScaledIdentity) {
    const Problem p = randomProblem(5, 3, 7, 3);
    const std::size_t n = static_cast<std::size_t>(p.n);
    // The full form takes the square root of 0.7 and divides by it twice, which rounds differently
    // from using 0.7 directly. The comparisons below therefore allow a small error.
    const double c = 0.7;
    std::vector<double> variances(n, c), matrix(n * n, 0.0);
    for (std::size_t k = 0; k < n; ++k)
        matrix[k * n + k] = c;
    GaussianLikelihood scalar(p.n, covariance_scalar, &c, p.numData, p.data.data());
    GaussianLikelihood diagonal(p.n, covariance_diagonal, variances.data(), p.numData, p.data.data());
    GaussianLikelihood full(p.n, covariance_full, matrix.data(), p.numData, p.data.data());
    const std::vector<double> expected = evaluate(scalar, p.model, p.numModel, true);
    const std::vector<double> fromDiagonal = evaluate(diagonal, p.model, p.numModel, true);
    const std::vector<double> fromFull = evaluate(full, p.model, p.numModel, true);
    for (std::size_t j = 0; j < expected.size(); ++j) {
        EXPECT_NEAR(fromDiagonal[j], expected[j], 1e-13 * (1.0 + std::fabs(expected[j])));
        EXPECT_NEAR(fromFull[j], expected[j], 1e-13 * (1.0 + std::fabs(expected[j])));
    }
}

// The values are part of the interface down to the last bit: pin the stated order of operations
// (in-place Cholesky with products subtracted one by one, row-wise forward and column-wise
// backward substitution, sums ascending) against a transcription of it.
TEST(GaussianLikelihood, FullFormFollowsTheStatedOrderOfOperations) {
    const Problem p = randomProblem(7, 3, 6, 5); // one group of four evaluations and a partial one
    const std::size_t n = static_cast<std::size_t>(p.n);
    std::vector<double> l = p.covariance, s(n, 0.0);
    // On entry to step k, the diagonal entry of row k has already had its products subtracted, so
    // its square root is the final pivot. The step then finishes column k below it. Collecting the
    // products in a sum first and subtracting that once would be the same mathematically but could
    // change the last bits.
    for (std::size_t k = 0; k < n; ++k) {
        l[k * n + k] = std::sqrt(l[k * n + k]);
        for (std::size_t i = k + 1; i < n; ++i) {
            for (std::size_t m = 0; m < k; ++m)
                l[i * n + k] -= l[k * n + m] * l[i * n + m];
            l[i * n + k] /= l[k * n + k];
        }
        // Row k + 1 is now final up to column k, so the next pivot can be reduced. The test k + 1
        // < n stops this after the last column, where there is no next row.
        for (std::size_t m = 0; k + 1 < n && m <= k; ++m)
            l[(k + 1) * n + k + 1] -= l[(k + 1) * n + m] * l[(k + 1) * n + m];
    }
    for (std::size_t k = 0; k < n; ++k) {
        // Doubling is exact in binary floating point, so it is the order of the samples in the sum
        // that decides the rounding.
        s[k] = 2.0 * p.data[k];
        for (int d = 1; d < p.numData; ++d)
            s[k] += 2.0 * p.data[static_cast<std::size_t>(d) * n + k];
    }
    GaussianLikelihood likelihood(p.n, covariance_full, p.covariance.data(), p.numData, p.data.data());
    const std::vector<double> values = evaluate(likelihood, p.model, p.numModel, true);
    for (int j = 0; j < p.numModel; ++j) {
        const double* m = p.model.data() + static_cast<std::size_t>(j) * n;
        std::vector<double> z(m, m + n);
        // Forward substitution solves L y = m in place: when row i is reached, the entries before
        // it are already final.
        for (std::size_t i = 0; i < n; ++i) {
            for (std::size_t k = 0; k < i; ++k)
                z[i] -= l[i * n + k] * z[k];
            z[i] /= l[i * n + i];
        }
        // From here L'z = y is solved from the last unknown upwards, so this one needs only its
        // division.
        z[n - 1] /= l[(n - 1) * n + n - 1];
        // As soon as z[k] is final, its share is removed from all earlier unknowns. Row k of L is
        // column k of the transpose, hence l[k * n + i]. The indices are unsigned: k stops at 1 so
        // that k - 1 cannot wrap, and i-- > 0 visits k - 1 down to 0.
        for (std::size_t k = n - 1; k >= 1; --k) {
            for (std::size_t i = k; i-- > 0;)
                z[i] -= l[k * n + i] * z[k];
            z[k - 1] /= l[(k - 1) * n + k - 1];
        }
        double square = 0.0, linear = 0.0;
        for (std::size_t k = 0; k < n; ++k) {
            square += m[k] * z[k];
            linear += z[k] * s[k];
        }
        // Equality is exact, so the final expression has to match as well: quadratic part first,
        // then the linear one. If only one side were compiled with fused multiply-add, a product
        // and its sum would be rounded once instead of twice, and this could fail.
        EXPECT_EQ(values[static_cast<std::size_t>(j)], -p.numData * square + linear);
    }
}

TEST(GaussianLikelihood, PlainFormIsTheExponentialOfTheLogForm) {
    const Problem p = randomProblem(4, 2, 6, 8);
    const std::vector<double> variances = {0.5, 1.0, 2.0, 4.0};
    const double c = 3.0;
    GaussianLikelihood forms[] = {
        GaussianLikelihood(p.n, covariance_scalar, &c, p.numData, p.data.data()),
        GaussianLikelihood(p.n, covariance_diagonal, variances.data(), p.numData, p.data.data()),
        GaussianLikelihood(p.n, covariance_full, p.covariance.data(), p.numData, p.data.data()),
    };
    for (GaussianLikelihood& likelihood : forms) {
        const std::vector<double> logs = evaluate(likelihood, p.model, p.numModel, true);
        const std::vector<double> plain = evaluate(likelihood, p.model, p.numModel, false);
        ASSERT_EQ(plain.size(), logs.size());
        // No tolerance: the plain value must be std::exp applied to the very number the log form
        // returns, not a product of separate exponentials.
        for (std::size_t j = 0; j < logs.size(); ++j)
            EXPECT_EQ(plain[j], std::exp(logs[j]));
    }
}

TEST(GaussianLikelihood, ResizesTheResultAndIgnoresDataAtTheCall) {
    const double c = 1.5, data[] = {1.0, 2.0, 0.5, -1.0};
    GaussianLikelihood likelihood(2, covariance_scalar, &c, 2, data);
    const std::vector<double> model = {0.1, 0.2, 0.3, 0.4, 0.5, 0.6};

    // Starts longer than needed and filled with 7.0, so the call has to shrink the vector and
    // overwrite what was there.
    std::vector<double> result(5, 7.0);
    likelihood.getLikelihood(3, model.data(), result, 0, nullptr, true);
    ASSERT_EQ(result.size(), 3u);
    // This local name hides the function reference() for the rest of the test.
    const std::vector<double> reference = result;

    result.clear();
    likelihood.getLikelihood(3, model.data(), result, 2, data + 1, true); // other data: no effect
    EXPECT_EQ(result, reference);
    const double other[] = {9.0, 9.0, 9.0, 9.0, 9.0, 9.0};
    likelihood.getLikelihood(2, model.data(), result, 3, other, true);
    // Two evaluations give exactly the first two of three, so a value does not depend on how many
    // others share its batch.
    EXPECT_EQ(result, std::vector<double>(reference.begin(), reference.begin() + 2));

    // With zero evaluations a null model is accepted and the old result is cleared. With a
    // positive count the same null is refused, as is a negative count.
    likelihood.getLikelihood(0, nullptr, result, 0, nullptr, false);
    EXPECT_TRUE(result.empty());
    EXPECT_THROW(likelihood.getLikelihood(-1, model.data(), result, 0, nullptr, true), std::invalid_argument);
    EXPECT_THROW(likelihood.getLikelihood(1, nullptr, result, 0, nullptr, true), std::invalid_argument);
}

// One row of the refusal table. The type is a plain int so that the table can hold 3 and -1; the
// cast happens only at the constructor call.
struct BadConstruction {
    const char* name;
    int outputs;
    int type;
    std::vector<double> covariance; // empty: a null pointer
    int numData;
    bool nullData;
};

TEST(GaussianLikelihood, ConstructorRefusesWhatCannotGiveAMeaningfulLikelihood) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    // Apart from the count rows, each full matrix fails in its own way. {1, 2, 2, 1} leaves a
    // second pivot of 1 - 4 = -3, and {1, 1, 1, 1} leaves 1 - 1 = 0. The value 1e-320 is positive
    // and finite, but its reciprocal exceeds the largest double. The NaN sits at row 1, column 0,
    // in the triangle that is read.
    const BadConstruction cases[] = {
        {"no data", 2, covariance_scalar, {1.0}, 0, false},
        {"negative data count", 2, covariance_scalar, {1.0}, -3, false},
        {"no outputs", 0, covariance_scalar, {1.0}, 1, false},
        {"type 3", 2, 3, {1.0}, 1, false},
        {"type -1", 2, -1, {1.0}, 1, false},
        {"null covariance", 2, covariance_scalar, {}, 1, false},
        {"null data", 2, covariance_scalar, {1.0}, 1, true},
        {"zero variance", 2, covariance_scalar, {0.0}, 1, false},
        {"negative variance", 2, covariance_scalar, {-1.0}, 1, false},
        {"NaN variance", 2, covariance_scalar, {nan}, 1, false},
        {"infinite variance", 2, covariance_scalar, {inf}, 1, false},
        {"variance with infinite reciprocal", 2, covariance_scalar, {1e-320}, 1, false},
        {"one zero on the diagonal", 3, covariance_diagonal, {1.0, 0.0, 2.0}, 1, false},
        {"negative diagonal", 2, covariance_diagonal, {1.0, -2.0}, 1, false},
        {"indefinite", 2, covariance_full, {1.0, 2.0, 2.0, 1.0}, 1, false},
        {"singular", 2, covariance_full, {1.0, 1.0, 1.0, 1.0}, 1, false},
        {"zero first pivot", 2, covariance_full, {0.0, 0.0, 0.0, 1.0}, 1, false},
        {"negative definite", 2, covariance_full, {-4.0, 0.0, 0.0, -1.0}, 1, false},
        {"NaN below the diagonal", 3, covariance_full, {4, 0, 0, nan, 4, 0, 0, 0, 4}, 1, false},
        {"infinite diagonal", 2, covariance_full, {inf, 0.0, 0.0, 1.0}, 1, false},
    };
    // Eight values cover the largest row, which needs three outputs for one sample.
    const std::vector<double> data(8, 1.0);
    for (const BadConstruction& c : cases) {
        SCOPED_TRACE(c.name);
        // A try block is used because the message is checked along with the type. An exception of
        // another type is not caught here and ends the whole test as failed.
        try {
            GaussianLikelihood likelihood(c.outputs, static_cast<TypeLikelihood>(c.type),
                                          c.covariance.empty() ? nullptr : c.covariance.data(), c.numData,
                                          c.nullData ? nullptr : data.data());
            ADD_FAILURE() << "constructed";
        } catch (const std::invalid_argument& error) {
            // Searching backwards from position 0 can match only at the start, so 0 means that the
            // text begins with the prefix.
            EXPECT_EQ(std::string(error.what()).rfind("ERROR:", 0), 0u) << error.what();
        }
    }
}

// The posterior compares this count with its model's: a likelihood that does not override it
// reports unknownOutputs and keeps compiling as before.
TEST(GaussianLikelihood, ReportsTheOutputsItReadsPerEvaluation) {
    const std::vector<double> covariance(9, 0.0), data(6, 1.0);
    std::vector<double> identity(9, 0.0);
    identity[0] = identity[4] = identity[8] = 1.0;
    EXPECT_EQ(GaussianLikelihood(1, covariance_scalar, identity.data(), 2, data.data()).getNumOutputs(), 1);
    // The temporary vector lives until the end of the full expression, so its pointer is valid
    // both for the constructor and for getNumOutputs(). With two samples, the expected 3 is the
    // outputs per sample, not the length of the data.
    EXPECT_EQ(GaussianLikelihood(3, covariance_diagonal, std::vector<double>(3, 2.0).data(), 2, data.data())
                  .getNumOutputs(),
              3);
    EXPECT_EQ(GaussianLikelihood(3, covariance_full, identity.data(), 2, data.data()).getNumOutputs(), 3);

    // Overrides getLikelihood() alone, so the count comes from the base class.
    struct Silent : BaseLikelihood {
        void getLikelihood(int, const double*, std::vector<double>&, int, const double*, bool) override {}
    };
    EXPECT_EQ(Silent().getNumOutputs(), BaseLikelihood::unknownOutputs);
}

} // namespace
