#include "dsp/TonalBandDetector.h"

#include "neural/ErbBank.h"

#include <algorithm>

void TonalBandDetector::prepare (double rate, const ErbBank& erb)
{
    for (int k = 0; k < numBands; ++k)
    {
        const float lower = k == 0 ? 0.0f : erb.upperHz[(std::size_t) k - 1];
        const float upper = erb.upperHz[(std::size_t) k];
        const float centre = (lower + upper) / 2.0f;
        const float bandwidth = std::max (upper - lower, 50.0f);
        const float q = std::clamp (centre / bandwidth, 1.0f, 12.0f);
        const float w0 = (float) (2.0 * M_PI * (double) centre / rate);
        const float alpha = std::sin (w0) / (2.0f * q);
        const float a0 = 1.0f + alpha;
        auto& s = analysisBand[(std::size_t) k];
        s.b0 = alpha / a0;
        s.b1 = 0.0f;
        s.b2 = -alpha / a0;
        s.a1 = -2.0f * std::cos (w0) / a0;
        s.a2 = (1.0f - alpha) / a0;
        s.z1 = s.z2 = 0.0f;
    }

    fastEnv.fill (0.0f);
    slowEnv.fill (0.0f);
    prevFastEnv.fill (0.0f);
    envFlux.fill (0.0f);
    surgeCount.fill (0);
    steadyCount.fill (0);
    tonalGain.fill (1.0f);

    attackCoef = (float) (1.0 - std::exp (-1.0 / (0.0005 * rate)));
    releaseCoef = (float) (1.0 - std::exp (-1.0 / (0.03 * rate)));
    slowCoef = (float) (1.0 - std::exp (-1.0 / (0.5 * rate)));
    fluxCoef = (float) (1.0 - std::exp (-1.0 / (0.05 * rate)));

    tonalFloor = 0.2f;
    cutStep = (float) std::pow (0.2, 1.0 / (0.005 * rate));
    recoverStep = (float) std::pow (5.0, 1.0 / (0.1 * rate));
    surgeLimit = (int32_t) (0.05 * rate);
    steadyLimit = (int32_t) (0.2 * rate);
}
