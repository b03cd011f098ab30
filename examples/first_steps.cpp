// First steps: the README's C++ example, built and run by CI.
#include <cstdio>
#include <vector>
#include "ZelvarionDREAM.hpp"
#include "zeldreamAdaptiveMove.hpp"

// A 1-D target: the log of an unnormalised standard normal density on [-10, 10].
struct Normal : ZelDREAM::ProbabilityWeightFunction {
    int getNumDimensions() const override { return 1; }
    void evaluate(const std::vector<double>& x, std::vector<double>& y, bool) override {
        y.resize(x.size());
        for (size_t i = 0; i < x.size(); ++i) y[i] = -0.5 * x[i] * x[i];
    }
    void getDomainBounds(std::vector<bool>& lo, std::vector<bool>& up) override { lo = {true}; up = {true}; }
    void getDomainBounds(std::vector<double>& lo, std::vector<double>& up) override { lo = {-10}; up = {10}; }
    void getInitialSample(double* x) override { *x = 0.0; }
};

int main() {
    Normal target;
    ZelDREAM::AdaptiveMove move;                // tuned proposals (the default is the plain move)
    ZelDREAM::ZelvarionDREAM dream;
    dream.setProbabilityWeightFunction(&target);
    dream.setNumChains(50);
    dream.setMove(&move);
    std::vector<double> s;
    dream.collectSamples(500, 200, s, true);   // 500 burn-in, 200 collected, log form
    double m = 0, v = 0;
    for (double x : s) m += x / s.size();
    for (double x : s) v += (x - m) * (x - m) / s.size();
    std::printf("mean %.3f  variance %.3f\n", m, v);
}
