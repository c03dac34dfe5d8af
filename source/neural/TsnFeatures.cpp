/*
 * Turns one hop's complex spectrum into the network's inputs, and its band gains back into per-bin
 * gains. ErbRows::of packs each bin's row of the F x E matrix into its span from first to last
 * nonzero entry; erbFeatures and maskToBinGains walk only those spans, and maskToBinGains scales
 * by computeBinNorm's reciprocal row sums. erbFeatures and complexFeatures update caller-owned
 * running means, so each must run exactly once per hop. poolBandGains folds per-bin gains into
 * ErbBank bands, weighted by bin power.
 */
#include "neural/TsnFeatures.h"

#include "neural/TsnMath.h"

#include <algorithm>
#include <cmath>

namespace tsn
{
namespace
{
// Real and imaginary parts are clamped separately before any power or magnitude is taken from
// them.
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
        // The floor keeps an all-zero row finite: its norm becomes 1e6 instead of a division by
        // zero.
        binNorm[f] = 1.0f / std::max (total, 0.000001f);
    }
}

ErbRows ErbRows::of (const float* M, int F, int E)
{
    ErbRows r;
    r.bins = F;
    r.bands = E;
    r.first.assign ((size_t) F, 0);
    r.count.assign ((size_t) F, 0);
    r.offset.assign ((size_t) F, 0);
    for (int f = 0; f < F; ++f)
    {
        const float* row = M + (size_t) f * (size_t) E;
        // Only leading and trailing zeros are cut; interior zeros stay. Row [0, 0.3, 0, 0.7, 0]
        // gives first 1, count 3, values 0.3, 0, 0.7; an all-zero row gives count 0.
        int lo = 0, hi = E;
        while (lo < E && row[lo] == 0.0f)
            ++lo;
        while (hi > lo && row[hi - 1] == 0.0f)
            --hi;
        r.first[(size_t) f] = lo;
        r.count[(size_t) f] = hi - lo;
        // Taken before the insert, so it points at this row's first stored value.
        r.offset[(size_t) f] = r.values.size();
        r.values.insert (r.values.end(), row + lo, row + hi);
    }
    return r;
}

void erbFeatures (const float* spec, const ErbRows& M, float alpha, float scale, float* erbMean, float* power,
                  float* out) noexcept
{
    const int F = M.bins, E = M.bands;
    for (int f = 0; f < F; ++f)
    {
        const float re = limited (spec[2 * f]), im = limited (spec[2 * f + 1]);
        power[f] = re * re + im * im;
    }

    // Bin by bin in rising order as with the whole matrix: the entries left out only ever added zeros.
    std::fill (out, out + E, 0.0f);
    for (int f = 0; f < F; ++f)
    {
        const float p = power[f];
        const float* v = M.values.data() + M.offset[(size_t) f];
        float* o = out + M.first[(size_t) f];
        for (int j = 0; j < M.count[(size_t) f]; ++j)
            o[j] += p * v[j];
    }
    for (int e = 0; e < E; ++e)
    {
        // The 1e-10 floor turns a silent band into -100 dB rather than minus infinity; alpha
        // weighs the old mean.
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
        // The 1e-12 keeps mag above zero so c / mag stays finite; the phase is kept and the
        // magnitude becomes c / (specMean + 0.0001).
        const float mag = std::sqrt (re * re + im * im + 1e-12f);
        const float c = std::pow (mag, specPower);
        specMean[k] = (1.0f - alpha) * c + alpha * specMean[k];
        const float u = 1.0f / (specMean[k] + 0.0001f);
        const float gain = c / mag * u;
        out[k] = re * gain;
        out[S + k] = im * gain;
    }
}

void maskToBinGains (const float* gains, const ErbRows& M, const float* binNorm, float* g) noexcept
{
    for (int f = 0; f < M.bins; ++f)
    {
        const float* v = M.values.data() + M.offset[(size_t) f];
        const float* x = gains + M.first[(size_t) f];
        float s = 0.0f;
        for (int j = 0; j < M.count[(size_t) f]; ++j)
            s += v[j] * x[j];
        // Dividing by the row total means equal gains g in every band give g in each bin.
        g[f] = s * binNorm[f];
    }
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
        // Power-weighted mean, e.g. gains 1 and 0 with powers 3 and 1 give 0.75; a powerless band
        // falls back to the plain mean.
        bandGain[b] = (float) (sumP > 1e-18 ? sumGP / sumP : sumG / std::max (width, 1));
    }
}
} // namespace tsn
