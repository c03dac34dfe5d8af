#pragma once

#include "dsp/FilterBankFace.h"
#include "dsp/GainSmoothing.h"
#include "raster/Raster.h"

#include <algorithm>
#include <array>
#include <cstddef>

struct ErbBank;

/** Zero-latency, low-CPU band filter: 31 first-order low-passes at the band edges, all fed with the
    input, mixed so that band k is LP_k - LP_(k-1) with LP_(-1) = 0 and the top band's "low-pass" the
    input itself. Equal gains therefore give exactly the scaled input, with no delay.

    Gains are smoothed per sample (fast fall, slower rise) before they reach the mix.
*/
class LowBandFilterBank
{
public:
    static constexpr int maxBands = raster::numBands;
    static constexpr int maxSections = maxBands - 1;

    /** Resets the bank for a host rate: smoothing 0.5 ms fall / 15 ms rise, unity gains, and the
        4-band default layout (crossovers 250, 500, 750 Hz). */
    void prepare (double rate);

    /** prepare (rate) with the operating layout (setErbLayout). */
    void prepare (double rate, const ErbBank& erb);

    /** Operating layout: 32 bands whose 31 crossovers are the upper edges of ERB bands 0..30,
        each limited to 20 Hz ... 0.45 * rate. Clears the section states. */
    void setErbLayout (const ErbBank& erb);

    /** Sets count + 1 bands from count ascending crossover frequencies (count <= 31). */
    void setCrossovers (const float* hz, int count);

    /** Band gain targets 0..count-1 (at most numBands), limited to 0..1: this bank only cuts. */
    void setTargets (const float* gains, int count) noexcept
    {
        const int n = std::min (count, numBands);
        for (int k = 0; k < n; ++k)
            targetGain[(std::size_t) k] = std::clamp (gains[k], 0.0f, 1.0f);
    }

    /** One output sample. */
    inline float process (float x) noexcept
    {
        const int n = numBands;
        GainSmoothing::stepAll (currentGain.data(), targetGain.data(), n, fallCoef, riseCoef);

        bool update = true;
        if (updateInterval > 0)
        {
            update = updateCountdown < 2;
            --updateCountdown;
            if (update)
                updateCountdown = updateInterval;
        }
        if (update)
            updateMix();

        float y = topGain * x;
        const float xPrev = x1;
        for (int k = 0; k < n - 1; ++k)
        {
            const float l = b[(std::size_t) k] * (x + xPrev) - a[(std::size_t) k] * y1[(std::size_t) k];
            y1[(std::size_t) k] = l;
            y += weight[(std::size_t) k] * l;
        }
        x1 = x;
        return y;
    }

    /** Clears the filter states (not the gains). */
    void reset() noexcept;

    double sampleRate = 48000.0;
    int numBands = 4;

    // First-order low-pass sections l = b * (x + x1) - a * y1. Every section sees the same input, so
    // the previous input x1 is shared; coefficients and outputs are kept as arrays for the mix loop.
    std::array<float, maxSections> b{};
    std::array<float, maxSections> a{};
    std::array<float, maxSections> y1{};
    float x1 = 0.0f;

    std::array<float, maxBands> targetGain{};
    std::array<float, maxBands> currentGain{};
    std::array<float, maxBands> appliedGain{};
    std::array<float, maxSections> weight{};
    float topGain = 1.0f;

    float fallCoef = 0.0f;
    float riseCoef = 0.0f;
    int updateInterval = 0; ///< 0: the mix follows the smoothed gains every sample
    int updateCountdown = 0;

private:
    void updateMix() noexcept
    {
        const int n = numBands;
        for (int k = 0; k < n; ++k)
            appliedGain[(std::size_t) k] = currentGain[(std::size_t) k];
        topGain = appliedGain[(std::size_t) n - 1];
        for (int k = 0; k < n - 1; ++k)
            weight[(std::size_t) k] = appliedGain[(std::size_t) k] - appliedGain[(std::size_t) k + 1];
    }
};

static_assert (hasFilterBankFace<LowBandFilterBank>::value);
