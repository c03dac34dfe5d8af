/*
 * Works out how far the host rate must be divided and designs the anti-alias low-pass for that
 * division. The two rate lookups return the factor, prepare() turns it into two Butterworth
 * biquads and clears the counter, and push() in the header then filters every sample and keeps one
 * in factor.
 */
#include "dsp/AntiAliasDecimator.h"

#include <cmath>

// Matches within 0.5 Hz, so 96000.3 gives 2, while 44100 falls through to 0.
int AntiAliasDecimator::factorForRate (double rate) noexcept
{
    if (std::abs (rate - 48000.0) < 0.5)
        return 1;
    if (std::abs (rate - 96000.0) < 0.5)
        return 2;
    if (std::abs (rate - 192000.0) < 0.5)
        return 4;
    return 0;
}

int AntiAliasDecimator::factorFor44k1Family (double rate) noexcept
{
    for (int factor : {1, 2, 4})
        if (std::abs (rate - 44100.0 * factor) < 0.5)
            return factor;
    return 0;
}

void AntiAliasDecimator::prepare (double rate, int factor, double cutoffHz)
{
    // Any factor below 2, including the 0 the lookups return for an unknown rate, means
    // pass-through.
    decimationFactor = factor > 1 ? factor : 1;
    decimationPhase = 0;
    // Default-constructed sections are identity filters (b0 = 1), so the pass-through case still
    // has defined state.
    antiAlias = {};
    if (decimationFactor == 1)
        return;

    // Butterworth, 4th order: two sections with Q = 1 / (2 cos(pi/8)) and 1 / (2 cos(3 pi/8)).
    const double w0 = 2.0 * M_PI * cutoffHz / rate;
    const double cosW = std::cos (w0);
    const double sinW = std::sin (w0);
    // These are 2Q, since alpha here is sin(w0) / (2Q): 1 / cos(pi/8) ≈ 1.082 and 1 / cos(3 pi/8)
    // ≈ 2.613.
    const double qTerms[2] = {1.082, 2.614};
    for (int i = 0; i < 2; ++i)
    {
        const double alpha = sinW / qTerms[i];
        const double a0 = 1.0 + alpha;
        auto& s = antiAlias[(std::size_t) i];
        s.b0 = (float) ((1.0 - cosW) / 2.0 / a0);
        s.b1 = (float) ((1.0 - cosW) / a0);
        s.b2 = s.b0;
        s.a1 = (float) (-2.0 * cosW / a0);
        s.a2 = (float) ((1.0 - alpha) / a0);
        s.z1 = s.z2 = 0.0f;
    }
}
