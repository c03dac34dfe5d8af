#include "dsp/TonalBandDetector.h"

#include "raster/ErbBank.h"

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
        const auto i = (std::size_t) k;
        analysisBand.b0[i] = alpha / a0;
        analysisBand.b1[i] = 0.0f;
        analysisBand.b2[i] = -alpha / a0;
        analysisBand.a1[i] = -2.0f * std::cos (w0) / a0;
        analysisBand.a2[i] = (1.0f - alpha) / a0;
        analysisBand.z1[i] = analysisBand.z2[i] = 0.0f;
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

// Not under ThreadSanitizer: it instruments the resolver that picks the clone, and the loader runs that
// resolver while relocating, before the sanitizer's runtime exists (the binary crashes on start).
#if defined(__GNUC__) && !defined(__clang__) && defined(__x86_64__) && defined(__linux__) &&                           \
    !defined(__SANITIZE_THREAD__)
// One clone per instruction set; every lane runs the same IEEE operations as the scalar form. Floating
// point exceptions are never unmasked here, so selects around divisions may be made branch-free.
#define TSL_DETECTOR_CLONES __attribute__ ((target_clones ("avx2", "default"), optimize ("no-trapping-math")))
#else
#define TSL_DETECTOR_CLONES
#endif

TSL_DETECTOR_CLONES
void TonalBandDetector::process (float x) noexcept
{
    constexpr int n = numBands;
    auto& bank = analysisBand;

    // Band-pass, envelopes and flux, all bands at once.
    for (int k = 0; k < n; ++k)
    {
        const float y = bank.b0[k] * x + bank.z1[k];
        bank.z1[k] = bank.b1[k] * x - bank.a1[k] * y + bank.z2[k];
        bank.z2[k] = bank.b2[k] * x - bank.a2[k] * y;

        const float a = __builtin_fabsf (y);
        float f = fastEnv[k];
        f += (a - f) * (a > f ? attackCoef : releaseCoef);
        fastEnv[k] = f;
        slowEnv[k] += (a - slowEnv[k]) * slowCoef;
        envFlux[k] += (__builtin_fabsf (f - prevFastEnv[k]) - envFlux[k]) * fluxCoef;
        prevFastEnv[k] = f;
    }

    float sumFast = 0.0f;
    for (int k = 0; k < n; ++k)
        sumFast += fastEnv[k];
    const float meanEnv = sumFast / (float) n;

    // Envelope ratios, padded by two empty bands on each side: the clipped neighbourhoods at the edges
    // (band 0 sees 1 and 2, band 31 sees 29 and 30) then become plain sums over k-2..k+2.
    alignas (32) float ratio[n + 4]{};
    alignas (32) float valid[n + 4]{};
    for (int k = 0; k < n; ++k)
    {
        const float s = slowEnv[k];
        const bool ok = s > 1e-6f;
        const float r = fastEnv[k] / (ok ? s : 1.0f);
        ratio[k + 2] = ok ? r : 1.0f;
        valid[k + 2] = ok ? 1.0f : 0.0f;
    }

    for (int k = 0; k < n; ++k)
    {
        const float f = fastEnv[k];
        const float s = slowEnv[k];
        const float own = ratio[k + 2];

        const float sum = ratio[k] * valid[k] + ratio[k + 1] * valid[k + 1] + ratio[k + 3] * valid[k + 3] +
                          ratio[k + 4] * valid[k + 4];
        const float count = valid[k] + valid[k + 1] + valid[k + 3] + valid[k + 4];
        const float nb = count > 0.0f ? sum / (count > 0.0f ? count : 1.0f) : 1.0f;

        // Bitwise rather than short-circuit logic keeps the loop free of branches.
        const int quiet = (s < 0.001f) & (f < 0.001f);
        const int surge = (own > 4.0f * nb) & (s > 0.001f);
        const float steadiness = f > 1e-6f ? envFlux[k] / (f > 1e-6f ? f : 1.0f) : 1.0f;
        const int steady = (f > 0.005f) & (steadiness < 0.015f) & (f > 5.0f * meanEnv);

        const int32_t surges = (surge & ~quiet) ? surgeCount[k] + 1 : 0;
        const int32_t steadies = (steady & ~quiet) ? steadyCount[k] + 1 : 0;
        surgeCount[k] = surges;
        steadyCount[k] = steadies;

        const int cut = ~quiet & ((surges > surgeLimit) | (steadies > steadyLimit));
        const float g = tonalGain[k];
        const float cutG = g * cutStep, upG = g * recoverStep;
        const float down = tonalFloor < cutG ? cutG : tonalFloor; // max, spelled out so it inlines here
        const float up = upG < 1.0f ? upG : 1.0f;                 // min
        tonalGain[k] = (cut & 1) ? down : up;
    }
}
