#include "Pexandro/indicators/tint_assay/tint_assay.h"

namespace Pexandro::tint_assay {

StainAnalysis::Channel::Channel(const cv::Mat& channel, const cv::Mat& mask, double sensitivity_)
    : sensitivity(sensitivity_)
    , values(channel)
    , averages(lexicon::masked_avr(values, mask))
    , integrations(get_axis_integration())
{
    std::tie(errors, error_signals) = get_axis_error();
    // Both errors are missing or both present: a plane with ink has present
    // entries along both axes, and a non-zero value shows in both profiles.
    if (errors[0] && errors[1])
        max_error = *errors[1] > *errors[0] ? *errors[1] : *errors[0];
    else
        max_error = errors[0] ? errors[0] : errors[1];
}

std::array<lexicon::Signal, 2> StainAnalysis::Channel::get_axis_integration() const
{
    return { lexicon::integrator(averages.first, sensitivity), lexicon::integrator(averages.second, sensitivity) };
}

std::pair<std::array<std::optional<double>, 2>, std::array<lexicon::Signal, 2>>
StainAnalysis::Channel::get_axis_error() const
{
    auto [e0, s0] = lexicon::normalized_error(averages.first, integrations[0]);
    auto [e1, s1] = lexicon::normalized_error(averages.second, integrations[1]);
    return { { e0, e1 }, { std::move(s0), std::move(s1) } };
}

} // namespace Pexandro::tint_assay
