#pragma once

#include <array>
#include <cstddef>
#include <cmath>
#include <cstdint>

struct ErbBank;

/** Finds tonal resonances in the mono sum, per ERB band: a band falls towards 0.2 while it carries a
    steady component far above the average band, or surges far above its own long-term level while
    its neighbours do not. Runs once per host sample.
*/
class TonalBandDetector
{
public:
    static constexpr int numBands = 32;

    /** Designs the 32 band-pass sections (0 dB peak, RBJ cookbook) from the ERB upper edges and resets
        every envelope, counter and gain. */
    void prepare (double rate, const ErbBank& erb);

    /** One mono sample. */
    inline void process (float x) noexcept
    {
        float sumFast = 0.0f;
        for (int k = 0; k < numBands; ++k)
        {
            auto& s = analysisBand[(std::size_t) k];
            const float y = s.b0 * x + s.z1;
            s.z1 = s.b1 * x - s.a1 * y + s.z2;
            s.z2 = s.b2 * x - s.a2 * y;

            const float a = std::abs (y);
            float f = fastEnv[(std::size_t) k];
            f += (a - f) * (a > f ? attackCoef : releaseCoef);
            fastEnv[(std::size_t) k] = f;
            slowEnv[(std::size_t) k] += (a - slowEnv[(std::size_t) k]) * slowCoef;
            envFlux[(std::size_t) k] += (std::abs (f - prevFastEnv[(std::size_t) k]) - envFlux[(std::size_t) k]) * fluxCoef;
            prevFastEnv[(std::size_t) k] = f;
            sumFast += f;
        }
        const float meanEnv = sumFast / (float) numBands;

        // Envelope ratios once per band; the neighbourhood means read them.
        std::array<float, numBands> ratio;
        std::array<float, numBands> counts;
        for (int k = 0; k < numBands; ++k)
        {
            const float s = slowEnv[(std::size_t) k];
            const bool valid = s > 1e-6f;
            ratio[(std::size_t) k] = valid ? fastEnv[(std::size_t) k] / s : 1.0f;
            counts[(std::size_t) k] = valid ? 1.0f : 0.0f;
        }

        for (int k = 0; k < numBands; ++k)
        {
            const float f = fastEnv[(std::size_t) k];
            const float s = slowEnv[(std::size_t) k];
            float& g = tonalGain[(std::size_t) k];
            if (s < 0.001f && f < 0.001f)
            {
                surgeCount[(std::size_t) k] = 0;
                steadyCount[(std::size_t) k] = 0;
                g = std::min (1.0f, g * recoverStep);
                continue;
            }

            const int lo = (k > 2 ? k : 2) - 2;
            const int hi = (k < 29 ? k : 29) + 2;
            float sum = 0.0f;
            float n = 0.0f;
            for (int j = lo; j <= hi; ++j)
            {
                if (j == k)
                    continue;
                sum += counts[(std::size_t) j] > 0.0f ? ratio[(std::size_t) j] : 0.0f;
                n += counts[(std::size_t) j];
            }
            const float nb = n > 0.0f ? sum / n : 1.0f;

            surgeCount[(std::size_t) k] = (ratio[(std::size_t) k] > 4.0f * nb && s > 0.001f) ? surgeCount[(std::size_t) k] + 1 : 0;

            const float steadiness = f > 1e-6f ? envFlux[(std::size_t) k] / f : 1.0f;
            steadyCount[(std::size_t) k] = (f > 0.005f && steadiness < 0.015f && f > 5.0f * meanEnv) ? steadyCount[(std::size_t) k] + 1 : 0;

            if (surgeCount[(std::size_t) k] > surgeLimit || steadyCount[(std::size_t) k] > steadyLimit)
                g = std::max (tonalFloor, g * cutStep);
            else
                g = std::min (1.0f, g * recoverStep);
        }
    }

    /** Transposed-direct-form-II biquad section. */
    struct Section
    {
        float b0 = 0, b1 = 0, b2 = 0, a1 = 0, a2 = 0, z1 = 0, z2 = 0;
    };

    std::array<Section, numBands> analysisBand {};
    std::array<float, numBands> fastEnv {};
    std::array<float, numBands> slowEnv {};
    std::array<float, numBands> prevFastEnv {};
    std::array<float, numBands> envFlux {};
    std::array<int32_t, numBands> surgeCount {};
    std::array<int32_t, numBands> steadyCount {};
    std::array<float, numBands> tonalGain {};
    float attackCoef = 0, releaseCoef = 0, slowCoef = 0, fluxCoef = 0;
    float tonalFloor = 0.2f;
    float cutStep = 1.0f, recoverStep = 1.0f;
    int32_t surgeLimit = 0, steadyLimit = 0;
};
