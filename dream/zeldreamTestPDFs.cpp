/*
 * Supplies four small target densities behind one interface, three over one coordinate and one
 * over two. Each target reports its dimension and domain bounds, draws starting points through
 * getInitialSample() and weighs batches of points in evaluate(), in plain or log form. The flags
 * from one getDomainBounds() overload say which limits from the other count, so the two must
 * agree. Apart from the constant target, constructors build the distributions that evaluate()
 * reads and the destructors delete.
 */
#include "zeldreamTestPDFs.hpp"

#include <memory>

// ---------------------------------------------------------------------------------------------
// UnscaledUniform1D
// ---------------------------------------------------------------------------------------------

UnscaledUniform1D::UnscaledUniform1D() = default;
UnscaledUniform1D::~UnscaledUniform1D() = default;

int UnscaledUniform1D::getNumDimensions() const {
    return 1;
}

// Never looks at the coordinates, so a point outside [-1, 1] also weighs 1 and only the reported
// bounds confine the target. Equal values give a ratio of 1 in plain form and a difference of 0 in
// log form, flat either way.
void UnscaledUniform1D::evaluate(const std::vector<double>& x, std::vector<double>& y, bool useLogForm) {
    // A constant is a valid unnormalised density and log-density alike.
    (void)useLogForm;
    if (y.size() < x.size())
        y.resize(x.size());
    for (std::size_t i = 0; i < x.size(); ++i)
        y[i] = 1.0;
}

void UnscaledUniform1D::getDomainBounds(std::vector<bool>& lower, std::vector<bool>& upper) {
    // Only an empty vector grows, which is enough for the write to element 0; later elements are
    // left alone.
    if (lower.empty())
        lower.resize(1, false);
    if (upper.empty())
        upper.resize(1, false);
    lower[0] = true;
    upper[0] = true;
}

void UnscaledUniform1D::getDomainBounds(std::vector<double>& lower, std::vector<double>& upper) {
    if (lower.empty())
        lower.resize(1, 0.0);
    if (upper.empty())
        upper.resize(1, 0.0);
    lower[0] = -1.0;
    upper[0] = 1.0;
}

void UnscaledUniform1D::getInitialSample(double* x) {
    // Maps [0, 1] linearly onto the domain: a draw of 0.25 becomes -0.5.
    x[0] = 2.0 * defaultUniform.getSample01() - 1.0;
}

// ---------------------------------------------------------------------------------------------
// Beta1D
// ---------------------------------------------------------------------------------------------

Beta1D::Beta1D() : pdf(nullptr) {
    pdf = new ZelDREAM::BetaPDF(-1.0, 1.0, 2.0, 5.0);
}
Beta1D::~Beta1D() {
    delete pdf;
}

int Beta1D::getNumDimensions() const {
    return 1;
}

void Beta1D::evaluate(int numPoints, const double* x, double* y, bool useLogForm) {
    // The array form cannot size its output, so the caller must provide numPoints elements in both
    // x and y.
    for (int i = 0; i < numPoints; ++i)
        y[i] = useLogForm ? pdf->getDensityLog(x[i]) : pdf->getDensity(x[i]);
}

void Beta1D::getDomainBounds(bool* lower, bool* upper) {
    lower[0] = true;
    upper[0] = true;
}

void Beta1D::getDomainBounds(double* lower, double* upper) {
    // These limits match the first two BetaPDF arguments in the constructor; change them together.
    lower[0] = -1.0;
    upper[0] = 1.0;
}

void Beta1D::getInitialSample(double* x) {
    x[0] = 2.0 * defaultUniform.getSample01() - 1.0;
}

int Beta1D::getAPIversion() const {
    return 5;
}

// ---------------------------------------------------------------------------------------------
// Gamma1D
// ---------------------------------------------------------------------------------------------

Gamma1D::Gamma1D() : pdf(nullptr) {
    pdf = new ZelDREAM::GammaPDF(-2.0, 9.0, 2.0);
}
Gamma1D::~Gamma1D() {
    delete pdf;
}

int Gamma1D::getNumDimensions() const {
    return 1;
}

void Gamma1D::evaluate(const std::vector<double>& x, std::vector<double>& y, bool useLogForm) {
    if (y.size() < x.size())
        y.resize(x.size());
    for (std::size_t i = 0; i < x.size(); ++i)
        y[i] = useLogForm ? pdf->getDensityLog(x[i]) : pdf->getDensity(x[i]);
}

void Gamma1D::getDomainBounds(std::vector<bool>& lower, std::vector<bool>& upper) {
    if (lower.empty())
        lower.resize(1, false);
    if (upper.empty())
        upper.resize(1, false);
    lower[0] = true;
    upper[0] = false;
}

void Gamma1D::getDomainBounds(std::vector<double>& lower, std::vector<double>& upper) {
    if (lower.empty())
        lower.resize(1, 0.0);
    if (upper.empty())
        upper.resize(1, 0.0);
    lower[0] = -2.0;
    // Carries no limit, since the flag form reports the upper side as unbounded.
    upper[0] = 0.0;
}

void Gamma1D::getInitialSample(double* x) {
    // Starts stay strictly above the lower bound of -2: a draw of 0.35 gives 2.5.
    x[0] = 10.0 * defaultUniform.getSample01() - 1.0;
}

// ---------------------------------------------------------------------------------------------
// Gaussian2D
// ---------------------------------------------------------------------------------------------

Gaussian2D::Gaussian2D() : pdfFirst(nullptr), pdfSecond(nullptr) {
    // Held in unique_ptr until both exist, so a failed second allocation does not leak the first.
    std::unique_ptr<ZelDREAM::BasePDF> first(new ZelDREAM::TruncatedGaussianPDF(-0.5, 0.1, -1.0, 1.0));
    std::unique_ptr<ZelDREAM::BasePDF> second(new ZelDREAM::TruncatedGaussianPDF(-0.5, 0.1, -1.0, 1.0));
    pdfFirst = first.release();
    pdfSecond = second.release();
}

Gaussian2D::~Gaussian2D() {
    delete pdfFirst;
    delete pdfSecond;
}

int Gaussian2D::getNumDimensions() const {
    return 2;
}

void Gaussian2D::evaluate(const std::vector<double>& x, std::vector<double>& y, bool useLogForm) {
    // Point i occupies elements 2i and 2i + 1. Integer division drops an odd last value, so 5
    // inputs make 2 points.
    std::size_t numPoints = x.size() / 2;
    if (y.size() < x.size())
        y.resize(numPoints);
    for (std::size_t i = 0; i < numPoints; ++i) {
        // The joint density is a product, so the logs add: densities 0.5 and 0.2 give 0.1, or log
        // 0.5 + log 0.2.
        if (useLogForm)
            y[i] = pdfFirst->getDensityLog(x[2 * i]) + pdfSecond->getDensityLog(x[2 * i + 1]);
        else
            y[i] = pdfFirst->getDensity(x[2 * i]) * pdfSecond->getDensity(x[2 * i + 1]);
    }
}

void Gaussian2D::getDomainBounds(std::vector<bool>& lower, std::vector<bool>& upper) {
    if (lower.size() < 2)
        lower.resize(2, false);
    if (upper.size() < 2)
        upper.resize(2, false);
    lower[0] = lower[1] = true;
    upper[0] = upper[1] = true;
}

void Gaussian2D::getDomainBounds(std::vector<double>& lower, std::vector<double>& upper) {
    if (lower.size() < 2)
        lower.resize(2, 0.0);
    if (upper.size() < 2)
        upper.resize(2, 0.0);
    lower[0] = lower[1] = -1.0;
    upper[0] = upper[1] = 1.0;
}

void Gaussian2D::getInitialSample(double* x) {
    x[0] = 2.0 * defaultUniform.getSample01() - 1.0;
    // A second, separate draw keeps the coordinates from being equal by construction, spreading
    // starts over the whole square.
    x[1] = 2.0 * defaultUniform.getSample01() - 1.0;
}
