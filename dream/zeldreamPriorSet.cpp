/*
 * Applies per-coordinate operations to a vector of priors, where entry j serves coordinate j.
 * After adoptDefaults() the same pointers sit in both owned and used, so only owned may go to
 * deleteAll(). The functions after findMissing() dereference each entry unchecked, so it has to
 * report none missing before they run.
 */
#include "zeldreamPriorSet.hpp"

#include <algorithm>

#include "ZelvarionSparseGrid.hpp"

namespace ZelDREAM {

namespace PriorSet {

void deleteAll(std::vector<BasePDF*>& owned) {
    for (BasePDF*& prior : owned) {
        delete prior;
        // Nulling the entry makes a repeated call harmless, as deleting null does nothing.
        prior = nullptr;
    }
}

void adoptDefaults(const ZelGrid::ZelvarionSparseGrid* grid, std::vector<BasePDF*>& owned,
                   std::vector<BasePDF*>& used) {
    try {
        SparseGridDomainToPDF::assumeDefaultPDF(grid, owned);
        if (used.size() < owned.size())
            used.resize(owned.size(), nullptr);
        // Copied last, because copying pointers cannot throw: used never holds a pointer that the
        // handler deletes. With 3 defaults and 5 entries in used, the last two stay as they were.
        std::copy(owned.begin(), owned.end(), used.begin());
    } catch (...) {
        deleteAll(owned);
        throw;
    }
}

std::size_t findMissing(const std::vector<BasePDF*>& priors) {
    for (std::size_t j = 0; j < priors.size(); ++j)
        if (priors[j] == nullptr)
            return j;
    return priors.size();
}

// Starting from 2.0 with densities 0.5 and 0.1, the plain form gives 0.1; the log form needs a
// value that is itself a logarithm. Without priors, value comes back unchanged.
double foldPoint(const std::vector<BasePDF*>& priors, const double* point, double value, bool useLogForm) {
    const std::size_t d = priors.size();
    const BasePDF* const* prior = priors.data();
    if (useLogForm) {
        for (std::size_t j = 0; j < d; ++j)
            value = value + prior[j]->getDensityLog(point[j]);
    } else {
        for (std::size_t j = 0; j < d; ++j)
            value = value * prior[j]->getDensity(point[j]);
    }
    return value;
}

void getBoundFlags(const std::vector<BasePDF*>& priors, std::vector<bool>& lower, std::vector<bool>& upper) {
    lower.resize(priors.size());
    upper.resize(priors.size());
    for (std::size_t j = 0; j < priors.size(); ++j) {
        lower[j] = priors[j]->isBoundedBelow();
        upper[j] = priors[j]->isBoundedAbove();
    }
}

void getBoundValues(const std::vector<BasePDF*>& priors, std::vector<double>& lower,
                    std::vector<double>& upper) {
    lower.resize(priors.size());
    upper.resize(priors.size());
    for (std::size_t j = 0; j < priors.size(); ++j) {
        lower[j] = priors[j]->getBoundBelow();
        upper[j] = priors[j]->getBoundAbove();
    }
}

void drawInitial(const std::vector<BasePDF*>& priors, double* x) {
    for (std::size_t j = 0; j < priors.size(); ++j)
        x[j] = priors[j]->getSample();
}

} // namespace PriorSet

} // namespace ZelDREAM
