#ifndef ZELDREAM_ZELDREAMPRIORSET_HPP
#define ZELDREAM_ZELDREAMPRIORSET_HPP

// Internal to libzeldream (not installed): the per-coordinate prior handling shared by the
// posteriors built on a grid or a model.

#include <cstddef>
#include <vector>

#include "ZelvarionDREAM.hpp"

namespace ZelDREAM {

//! Helpers over a vector of priors, one per coordinate, in coordinate order. The priors are not
//! owned unless a function says so; none of them checks for null entries (use findMissing()
//! first). Threads: as safe as the priors' own calls.
namespace PriorSet {

//! Deletes the owned priors in index order and leaves null entries behind.
void deleteAll(std::vector<BasePDF*>& owned);

//! Fills `owned` with the grid's default priors and copies them into the leading entries of
//! `used` (grown to owned.size() when shorter). A failure part-way (an allocation) deletes
//! whatever was created, because a throwing constructor runs no destructor.
void adoptDefaults(const ZelGrid::ZelvarionSparseGrid* grid, std::vector<BasePDF*>& owned,
                   std::vector<BasePDF*>& used);

//! The index of the first null entry, priors.size() when there is none.
std::size_t findMissing(const std::vector<BasePDF*>& priors);

//! value + sum_j log p_j(point_j) or value * prod_j p_j(point_j), j ascending.
double foldPoint(const std::vector<BasePDF*>& priors, const double* point, double value, bool useLogForm);

//! The priors' bound flags, both resized to priors.size().
void getBoundFlags(const std::vector<BasePDF*>& priors, std::vector<bool>& lower, std::vector<bool>& upper);

//! The priors' bounds, both resized to priors.size().
void getBoundValues(const std::vector<BasePDF*>& priors, std::vector<double>& lower,
                    std::vector<double>& upper);

//! One draw per prior into x[0 .. priors.size()), coordinate order.
void drawInitial(const std::vector<BasePDF*>& priors, double* x);

} // namespace PriorSet

} // namespace ZelDREAM

#endif
