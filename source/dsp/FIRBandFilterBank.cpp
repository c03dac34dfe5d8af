#include "dsp/FIRBandFilterBank.h"

#include <algorithm>

void FIRBandFilterBank::prepare (double rate)
{
    sampleRate = rate;
    fallCoef = GainSmoothing::coefficient (GainSmoothing::defaultFallSeconds, rate);
    riseCoef = GainSmoothing::coefficient (GainSmoothing::defaultRiseSeconds, rate);
    minimumPhase = false;
    targetGain.fill (1.0f);
    currentGain.fill (1.0f);
    reset();
}

void FIRBandFilterBank::rebuildCoefficients (const float* edges, int count, int taps, int set)
{
    auto& s = sets[(std::size_t) (set & 1)];
    const int d = std::min (taps, maxTaps);
    const int n = (d & 1) ? d : d - 1;
    const int bands = std::clamp (count, 0, maxBands);
    s.taps = n;
    s.bands = bands;
    s.minimumPhase = minimumPhase;

    const double half = (double) (n - 1) / 2.0;
    for (int i = 0; i < bands; ++i)
    {
        const float lo = edges[i] / (float) sampleRate;
        const float hi = edges[i + 1] / (float) sampleRate;
        float* c = s.coefficients[i];
        std::fill (c, c + maxTaps, 0.0f);
        for (int j = 0; j < n; ++j)
        {
            const double t = (double) j - half;
            double u, v;
            if (std::abs (t) < 1e-6)
            {
                u = 2.0 * hi;
                v = 2.0 * lo;
            }
            else
            {
                u = std::sin (2.0 * M_PI * hi * t) / (M_PI * t);
                v = std::sin (2.0 * M_PI * lo * t) / (M_PI * t);
            }
            const double x = n > 1 ? (double) j / (double) (n - 1) : 0.0;
            const double w = 0.42 - 0.5 * std::cos (2.0 * M_PI * x) + 0.08 * std::cos (4.0 * M_PI * x);
            c[j] = (float) (w * (u - v));
        }
    }
    for (int i = bands; i < maxBands; ++i)
        std::fill (s.coefficients[i], s.coefficients[i] + maxTaps, 0.0f);
}

void FIRBandFilterBank::reset() noexcept
{
    history.fill (0.0f);
    historyIndex = 0;
    refreshCountdown = 0;
}

void FIRBandFilterBank::rebuildKernel() noexcept
{
    const auto& set = sets[activeSet.load (std::memory_order_relaxed)];
    const int n = set.taps;
    std::fill (kernel.begin(), kernel.begin() + n, 0.0f);
    kernel[(std::size_t) (n / 2)] = 1.0f;
    for (int b = 0; b < set.bands; ++b)
    {
        const float g = currentGain[(std::size_t) b] - 1.0f;
        if (std::abs (g) < 1e-6f)
            continue;
        const float* c = set.coefficients[b];
        for (int j = 0; j < n; ++j)
            kernel[(std::size_t) j] += g * c[j];
    }
}
