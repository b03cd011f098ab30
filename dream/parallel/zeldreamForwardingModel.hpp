#ifndef ZELDREAM_FORWARDINGMODEL_HPP
#define ZELDREAM_FORWARDINGMODEL_HPP

// A model that hands its sizes to the model it wraps: the part shared by the thread-parallel model
// evaluator of this library and the MPI one of libzeldream_mpi.

#include "ZelvarionDREAM.hpp"

namespace ZelDREAM {

//! Base of the evaluators that wrap a model and change only how a batch is evaluated:
//! getNumDimensions and getNumOutputs are the wrapped model's. Derived classes implement both
//! evaluate() forms.
//! Ownership: the wrapped model is not owned and must outlive this object; the derived class
//! checks it is not null before any call. Threads: that of the wrapped model.
class ForwardingModel : public CustomModelWrapper {
public:
    int getNumDimensions() const override;
    int getNumOutputs() const override;

protected:
    explicit ForwardingModel(const CustomModelWrapper* model) : model(model) {}

    const CustomModelWrapper* const model;
};

} // namespace ZelDREAM

#endif
