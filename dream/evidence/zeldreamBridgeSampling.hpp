#ifndef ZELDREAM_ZELDREAMBRIDGESAMPLING_HPP
#define ZELDREAM_ZELDREAMBRIDGESAMPLING_HPP

// The marginal likelihood (evidence) Z = ∫ prior(x) L(x) dx from ordinary posterior draws, by
// bridge sampling: Meng and Wong (1996), the iterative optimal bridge, in the practical form of
// Gronau et al. (2017), with the error of Frühwirth-Schnatter (2004).
//
// What Z means: the estimate is the integral of exp(log value) of the target, the function the
// target's evaluate() gives in log form. It is the evidence of a model only when that function is
// a normalised prior density times a normalised likelihood of the data. The library's posteriors
// (PosteriorFromModel, JointPosteriorFromModel, LikelihoodZSG) multiply their priors' densities
// by their likelihood's values: UniformPDF, GaussianPDF, TruncatedGaussianPDF, ExponentialPDF and
// GammaPDF integrate to 1, BetaPDF integrates to the length of its interval (add
// -log(upper - lower) per such prior); the noise likelihoods are normalised densities of the data,
// GaussianLikelihood is not (its exponent has no factor 1/2 and no normalising constant), so its
// Z compares two models only against the same data, likelihood settings and constant.
//
// Bounded domains: the target is taken to be zero outside its domain bounds (it is not evaluated
// there, as the sampler never evaluates it there). The proposal may put mass outside; bridge
// sampling stays consistent (only the overlap of proposal and posterior enters), the draws that
// fall outside merely carry no information, so a proposal far wider than the domain costs
// precision, which the stated error shows.
//
// Threads: the functions keep no state of their own; they call the target's evaluate() from the
// calling thread and draw from the given source only. One call at a time per target and source.

#include <cstddef>
#include <limits>
#include <vector>

#include "ZelvarionDREAM.hpp"
#include "zeldreamLogEvidence.hpp"
#include "zeldreamProposalDensity.hpp"

namespace ZelDREAM {

//! Multivariate Student-t density with location m, scale matrix S = L L^T and nu degrees of
//! freedom; nu = +infinity is the multivariate normal N(m, S). The default proposal of the
//! bridge-sampling estimate, fitted to draws by their mean and covariance.
//! Layout: points of d contiguous doubles; matrices d x d, row-major.
//! draw() takes d standard normal draws (one uniform each, by the inverse distribution
//! function), then, for finite nu, one Gamma(nu/2) draw for the mixing weight.
//! Threads: immutable after construction; any number of threads may evaluate it and draw from
//! it at once, each with its own source.
class FittedStudentTProposal final : public ProposalDensity {
public:
    //! Location (d values) and scale matrix (d*d, symmetric positive definite). Throws
    //! std::invalid_argument ("ERROR: FittedStudentTProposal(): ...") for d = 0, sizes that do not
    //! match, non-finite entries, a matrix that is not positive definite, or nu that is not > 0
    //! (NaN included).
    FittedStudentTProposal(std::vector<double> location, const std::vector<double>& scale,
                           double degreesOfFreedom = std::numeric_limits<double>::infinity());

    //! Fitted to numPoints points (point-major, numDimensions each): location = their mean;
    //! scale = their covariance (divisor n - 1), times (nu - 2) / nu for nu > 2 so that the
    //! proposal's covariance matches the draws'. Throws std::invalid_argument for a null array,
    //! numPoints <= numDimensions, non-finite points, or a covariance that is not positive
    //! definite (a coordinate that does not vary, or coordinates that are linearly dependent).
    static FittedStudentTProposal fit(const double* points, int numPoints, int numDimensions,
                                      double degreesOfFreedom = std::numeric_limits<double>::infinity());

    std::size_t getNumDimensions() const override { return location.size(); }
    double logDensity(const double* x) const override;
    void draw(const BaseUniform& source, double* x) const override;

    const std::vector<double>& getLocation() const { return location; }
    //! The lower Cholesky factor L of the scale matrix, row-major d x d.
    const std::vector<double>& getScaleCholesky() const { return cholesky; }
    double getDegreesOfFreedom() const { return nu; }

private:
    std::vector<double> location;
    std::vector<double> cholesky;
    double nu;
    double logNormaliser; // log of the density's constant, det(L) included
};

//! Settings of estimateLogEvidenceBridge(); the defaults suit most posteriors.
struct BridgeSamplingSettings {
    //! Draws from the proposal; 0 takes as many as posterior draws enter the bridge.
    int numProposalDraws = 0;
    //! Degrees of freedom of the default fitted proposal; +infinity fits a normal. A finite
    //! value (e.g. 5) suits posteriors with heavier tails than a normal's.
    double degreesOfFreedom = std::numeric_limits<double>::infinity();
    //! The iteration stops when log r changes by less than this.
    double tolerance = 1e-10;
    int maxIterations = 10000;
};

//! What the estimate rests on, for the curious and for checks.
struct BridgeSamplingDetails {
    int numIterations = 0;
    //! Posterior draws in the bridge, and their effective number (median bulk ESS of the
    //! coordinates, at most the count) used in the optimal bridge's weights.
    int numBridgeDraws = 0;
    double effectiveBridgeDraws = 0.0;
    int numProposalDraws = 0;
    //! Proposal draws outside the domain bounds or where the target is zero.
    int numProposalDrawsOutside = 0;
    //! Bulk ESS of the bridge's posterior terms, which enters the error.
    double effectiveSampleSizeOfTerms = 0.0;
};

//! log Z of `target` by bridge sampling with a caller's proposal: every given draw enters the
//! bridge, so fit the proposal on other draws (e.g. an earlier part of the run); the estimate is
//! consistent for any proposal whose support overlaps the posterior's, and most precise for one
//! close to the posterior.
//!
//! draws: numTransitions * numChains points of d coordinates in the sampler's layout (point of
//! chain c after transition s at (s * numChains + c) * d), draws of the normalised target
//! (autocorrelated chains are fine: the error accounts for it through the ESS). The proposal
//! draws numProposalDraws points from `source`. The iteration is Meng and Wong's, on the log
//! scale, with the posterior draws' effective number in the weights. The standard error is
//! sqrt(RE^2), RE^2 the relative mean squared error of Z of Frühwirth-Schnatter (2004) (Gronau et
//! al. 2017, eq. 17), the posterior terms' variance divided by their bulk ESS (at most their
//! count): valid to first order, so with very few or very poor draws it can understate the error.
//!
//! Throws std::invalid_argument ("ERROR: estimateLogEvidenceBridge(): ...") for a null array, fewer
//! than 2 transitions or 1 chain, a proposal of another dimension than the target, a
//! numProposalDraws < 0 or settings out of range, and a draw outside the domain bounds or whose
//! log value is not finite (not a draw of the target's posterior). Throws std::runtime_error when
//! the target gives NaN or +inf at a proposal draw or the wrong number of values, when no
//! proposal draw falls where the target is positive (the proposal misses the posterior), or when
//! the iteration does not converge. Exceptions of the target pass on unchanged.
LogEvidenceEstimate
estimateLogEvidenceBridge(ProbabilityWeightFunction& target, const double* draws, int numTransitions,
                          int numChains, const ProposalDensity& proposal, const BaseUniform& source,
                          const BridgeSamplingSettings& settings = BridgeSamplingSettings(),
                          BridgeSamplingDetails* details = nullptr);

//! As above with the default proposal: the first numTransitions / 2 transitions of every chain
//! fit a FittedStudentTProposal (settings.degreesOfFreedom), the remaining ones enter the bridge.
//! Needs at least 4 transitions and more fitting points than dimensions; throws as above and as
//! FittedStudentTProposal::fit().
LogEvidenceEstimate
estimateLogEvidenceBridge(ProbabilityWeightFunction& target, const double* draws, int numTransitions,
                          int numChains, const BaseUniform& source,
                          const BridgeSamplingSettings& settings = BridgeSamplingSettings(),
                          BridgeSamplingDetails* details = nullptr);

} // namespace ZelDREAM

#endif
