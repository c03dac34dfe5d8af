#include "dsp/AnalysisResampler.h"

#include <algorithm>
#include <cmath>

namespace
{
/** Zeroth-order modified Bessel function of the first kind, by its series (for the Kaiser window). */
double besselI0 (double x)
{
    double sum = 1.0, term = 1.0;
    for (int k = 1; k < 50; ++k)
    {
        term *= (x / (2.0 * k)) * (x / (2.0 * k));
        sum += term;
        if (term < 1e-12 * sum)
            break;
    }
    return sum;
}
} // namespace

void AnalysisResampler::prepare()
{
    // The prototype runs at 44.1 kHz x 160. The pass band ends at 20 kHz: below the input's Nyquist
    // (22.05 kHz), so nothing folds back, and above what the network's analysis of speech needs.
    constexpr int length = up * tapsPerPhase;
    constexpr double beta = 9.0;                    // about 90 dB of stop-band attenuation
    const double cutoff = 20000.0 / (44100.0 * up); // cycles per prototype sample
    const double centre = 0.5 * (length - 1);
    std::vector<double> h ((size_t) length);
    for (int i = 0; i < length; ++i)
    {
        const double t = i - centre;
        const double sinc = t == 0.0 ? 2.0 * cutoff : std::sin (2.0 * M_PI * cutoff * t) / (M_PI * t);
        const double r = t / centre;
        h[(size_t) i] = sinc * besselI0 (beta * std::sqrt (std::max (0.0, 1.0 - r * r))) / besselI0 (beta);
    }
    // Each phase sums to one at DC, so a constant passes unchanged whichever phase computes it.
    coefficients.assign ((size_t) length, 0.0f);
    for (int p = 0; p < up; ++p)
    {
        double sum = 0.0;
        for (int k = 0; k < tapsPerPhase; ++k)
            sum += h[(size_t) (p + k * up)];
        for (int k = 0; k < tapsPerPhase; ++k)
            coefficients[(size_t) (p * tapsPerPhase + k)] = (float) (h[(size_t) (p + k * up)] / sum);
    }
    reset();
}

void AnalysisResampler::reset() noexcept
{
    history.fill (0.0f);
    historyIndex = 0;
    phase = 0;
}
