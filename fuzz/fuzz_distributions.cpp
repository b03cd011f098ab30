// libFuzzer target: the six distributions built from hostile parameters, drawn from a source that
// replays exact 0.0 and 1.0, and asked for densities anywhere. Nothing may crash, hang or hit
// undefined behaviour; exceptions carry "ERROR:"; with the parameters each header calls valid,
// every draw lies in the closed support.

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <memory>
#include <stdexcept>

#include "fuzz_common.hpp"
#include "zdrCorePDF.hpp"

namespace {

using namespace ZelDREAM;

constexpr double kLargestValidShape = 1e300;

bool finite(double x) {
    return std::isfinite(x);
}

bool validShape(double shape) {
    return shape > 0.0 && shape <= kLargestValidShape;
}

struct Built {
    std::unique_ptr<BasePDF> pdf;
    bool valid; // the header's valid parameters
};

Built build(int kind, const double p[4]) {
    switch (kind) {
        case 0:
            return {std::make_unique<UniformPDF>(p[0], p[1]), finite(p[0]) && finite(p[1]) && p[0] < p[1]};
        case 1:
            return {std::make_unique<GaussianPDF>(p[0], p[1]), finite(p[0]) && finite(p[1]) && p[1] > 0.0};
        case 2:
            return {std::make_unique<TruncatedGaussianPDF>(p[0], p[1], p[2], p[3]),
                    finite(p[0]) && finite(p[1]) && p[1] > 0.0 && p[2] <= p[3] &&
                        p[2] < std::numeric_limits<double>::infinity() &&
                        p[3] > -std::numeric_limits<double>::infinity()};
        case 3:
            return {std::make_unique<ExponentialPDF>(p[0], p[1]), finite(p[0]) && p[0] > 0.0 && finite(p[1])};
        case 4:
            return {std::make_unique<GammaPDF>(p[0], p[1], p[2]),
                    finite(p[0]) && validShape(p[1]) && finite(p[2]) && p[2] > 0.0};
        default:
            return {std::make_unique<BetaPDF>(p[0], p[1], p[2], p[3]),
                    finite(p[0]) && finite(p[1]) && p[0] < p[1] && validShape(p[2]) && validShape(p[3])};
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzedDataProvider in(data, size);
    const int kind = in.ConsumeIntegralInRange(0, 5);
    double p[4];
    for (double& value : p)
        value = zdfuzz::hostileDouble(in);
    Built built = build(kind, p);
    BasePDF& pdf = *built.pdf;
    zdfuzz::ReplayUniform source(in);

    bool refused = false;
    try {
        pdf.overwriteBaseUnifrom(nullptr);
    } catch (const std::invalid_argument& error) {
        zdfuzz::requireErrorMessage(error);
        refused = true;
    }
    zdfuzz::require(refused, "a null source was accepted");
    pdf.overwriteBaseUnifrom(&source);

    const double lower =
        pdf.isBoundedBelow() ? pdf.getBoundBelow() : -std::numeric_limits<double>::infinity();
    const double upper = pdf.isBoundedAbove() ? pdf.getBoundAbove() : std::numeric_limits<double>::infinity();
    const int draws = in.ConsumeIntegralInRange(1, 16);
    for (int i = 0; i < draws; ++i) {
        double x = 0.0;
        if (!zdfuzz::attempt([&] { x = pdf.getSample(); }))
            continue; // a source replaying 0.0 too often is reported, not looped on
        if (built.valid)
            zdfuzz::require(x >= lower && x <= upper, "a draw outside the support");
        (void)pdf.getDensity(x);
        (void)pdf.getDensityLog(x);
    }
    const double at = zdfuzz::hostileDouble(in);
    (void)pdf.getDensity(at);
    (void)pdf.getDensityLog(at);
    (void)pdf.getType();
    return 0;
}
