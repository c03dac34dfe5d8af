#include "neural/TsnFeatures.h"

#include "neural/TsnMath.h"

#include <algorithm>
#include <cmath>

namespace tsn
{
namespace
{
inline float limited (float v) noexcept
{
    return std::clamp (v, -spectrumLimit, spectrumLimit);
}
} // namespace

void computeBinNorm (const float* M, int F, int E, float* binNorm) noexcept
{
    for (int f = 0; f < F; ++f)
    {
        float total = 0.0f;
        for (int e = 0; e < E; ++e)
            total += M[(size_t) f * (size_t) E + (size_t) e];
        binNorm[f] = 1.0f / std::max (total, 0.000001f);
    }
}

void erbFeatures (const float* spec, const float* M, int F, int E, float alpha, float scale, float* erbMean,
                  float* power, float* out) noexcept
{
    for (int f = 0; f < F; ++f)
    {
        const float re = limited (spec[2 * f]), im = limited (spec[2 * f + 1]);
        power[f] = re * re + im * im;
    }

    std::fill (out, out + E, 0.0f);
    for (int f = 0; f < F; ++f)
    {
        const float p = power[f];
        const float* row = M + (size_t) f * (size_t) E;
        for (int e = 0; e < E; ++e)
            out[e] += p * row[e];
    }
    for (int e = 0; e < E; ++e)
    {
        const float x = 10.0f * std::log10 (out[e] + 1e-10f);
        erbMean[e] = (1.0f - alpha) * x + alpha * erbMean[e];
        out[e] = (x - erbMean[e]) / scale;
    }
}

void complexFeatures (const float* spec, int S, float alpha, float specPower, float* specMean, float* out) noexcept
{
    for (int k = 0; k < S; ++k)
    {
        const float re = limited (spec[2 * k]), im = limited (spec[2 * k + 1]);
        const float mag = std::sqrt (re * re + im * im + 1e-12f);
        const float c = std::pow (mag, specPower);
        specMean[k] = (1.0f - alpha) * c + alpha * specMean[k];
        const float u = 1.0f / (specMean[k] + 0.0001f);
        const float gain = c / mag * u;
        out[k] = re * gain;
        out[S + k] = im * gain;
    }
}

void maskToBinGains (const float* gains, const float* M, const float* binNorm, int F, int E, float* g) noexcept
{
    linear (M, nullptr, E, F, gains, g);
    for (int f = 0; f < F; ++f)
        g[f] *= binNorm[f];
}

void poolBandGains (const float* g, const float* specB, const ErbBank& bank, float* bandGain) noexcept
{
    for (int b = 0; b < ErbBank::numBands; ++b)
    {
        const int start = bank.start[(size_t) b], width = bank.width[(size_t) b];
        if (width <= 0)
        {
            bandGain[b] = 0.0f;
            continue;
        }
        double sumG = 0.0, sumGP = 0.0, sumP = 0.0;
        for (int k = start; k < start + width; ++k)
        {
            const double p = (double) specB[2 * k] * specB[2 * k] + (double) specB[2 * k + 1] * specB[2 * k + 1];
            sumG += g[k];
            sumGP += (double) g[k] * p;
            sumP += p;
        }
        bandGain[b] = (float) (sumP > 1e-18 ? sumGP / sumP : sumG / std::max (width, 1));
    }
}
} // namespace tsn
