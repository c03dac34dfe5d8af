/*
 * Runs a low-band bank built from one-pole low-pass crossovers with smoothed gains. prepare(rate)
 * must run first, because the crossover design reads sampleRate. It sets unity gains and default
 * corners of 250, 500 and 750 Hz. The ErbBank overload then replaces those corners with ERB upper
 * edges.
 */
#include "dsp/LowBandFilterBank.h"

#include "raster/ErbBank.h"

#include <algorithm>
#include <cmath>

void LowBandFilterBank::prepare (double rate)
{
    sampleRate = rate;
    fallCoef = GainSmoothing::coefficient (GainSmoothing::defaultFallSeconds, rate);
    riseCoef = GainSmoothing::coefficient (GainSmoothing::defaultRiseSeconds, rate);
    targetGain.fill (1.0f);
    currentGain.fill (1.0f);
    appliedGain.fill (1.0f);
    updateCountdown = 0;

    // Corners stay below 0.45 of the rate, because tan(pi f / rate) grows without bound near
    // Nyquist.
    const float limit = (float) (0.45 * rate);
    const float defaults[] = {std::min (250.0f, limit), std::min (500.0f, limit), std::min (750.0f, limit)};
    setCrossovers (defaults, 3);
}

void LowBandFilterBank::prepare (double rate, const ErbBank& erb)
{
    prepare (rate);
    setErbLayout (erb);
}

void LowBandFilterBank::setErbLayout (const ErbBank& erb)
{
    std::array<float, maxSections> hz{};
    const float hi = (float) (0.45 * sampleRate);
    for (int k = 0; k < maxSections; ++k)
        hz[(std::size_t) k] = std::clamp (erb.upperHz[(std::size_t) k], 20.0f, hi);
    setCrossovers (hz.data(), maxSections);
}

void LowBandFilterBank::setCrossovers (const float* hz, int count)
{
    count = std::clamp (count, 0, maxSections);
    // count crossovers split the signal into count + 1 bands.
    numBands = count + 1;
    for (int k = 0; k < maxSections; ++k)
    {
        // Bilinear-transformed one-pole low-pass with its corner prewarped to f.
        const double f = k < count ? (double) hz[k] : 1000.0;
        // At f = rate / 4, K = 1, so b = 0.5 and a = 0.
        const double K = std::tan (M_PI * f / sampleRate);
        b[(std::size_t) k] = (float) (K / (K + 1.0));
        a[(std::size_t) k] = (float) ((K - 1.0) / (K + 1.0));
    }
    // The filter history is cleared so old state does not run through the new coefficients.
    reset();
    updateMix();
}

void LowBandFilterBank::reset() noexcept
{
    // Only the filter memory is cleared; the gains keep their values.
    y1.fill (0.0f);
    x1 = 0.0f;
}
