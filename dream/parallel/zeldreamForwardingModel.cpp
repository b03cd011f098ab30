/*
 * Answers a wrapping evaluator's size queries by asking the wrapped model each time.
 */
#include "zeldreamForwardingModel.hpp"

namespace ZelDREAM {

int ForwardingModel::getNumDimensions() const {
    return model->getNumDimensions();
}

int ForwardingModel::getNumOutputs() const {
    return model->getNumOutputs();
}

} // namespace ZelDREAM
