/*
 * Designs the biquad coefficients for the peaking cascade. PeakingLayout::build places every
 * section for a sample rate and the ERB bands, PeakingSection::coeffsFor turns one section's gain
 * into coefficients, and designSections redesigns all sections from a gain array: first a peaking
 * pass over every section, then the two shelves. build must run before designSections, which reads
 * the flat alpha and cosW0 arrays that build fills last. The scalar, SSE and AVX peaking forms
 * perform the same float operations in the same order, and each can also write to a second, mirror
 * set of arrays.
 */
#include "dsp/PeakingSectionDesign.h"

#include "dsp/CpuFeatures.h"
#include "raster/ErbBank.h"

#include <algorithm>
#include <cmath>
#ifdef TESSALY_X86_64
#include <immintrin.h>
#endif

void PeakingSection::coeffsFor (float gain, float& outB0, float& outB1, float& outB2, float& outA1,
                                float& outA2) const noexcept
{
    // A is the square root of the linear gain, floored at 0.001 because alpha / A below divides by
    // it. A gain of 0.25 gives A = 0.5.
    const float A = std::sqrt (std::max (gain, 0.001f));
    const float c = cosW0;
    const float s = sinW0;

    if (highShelf || lowShelf)
    {
        // With s * 1.41421356 / 2, beta equals sqrt (2 * A) * sin (w0).
        const float beta = 2.0f * std::sqrt (A) * (s * 1.41421356f / 2.0f);
        const float ap = A + 1.0f;
        const float am = A - 1.0f;
        if (highShelf)
        {
            // Every coefficient is divided by a0, so the leading denominator coefficient is 1. The
            // cascade's section step has no a0 term.
            const float a0 = ap - am * c + beta;
            outB0 = A * (ap + am * c + beta) / a0;
            outB1 = -2.0f * A * (am + ap * c) / a0;
            outB2 = A * (ap + am * c - beta) / a0;
            outA1 = 2.0f * (am - ap * c) / a0;
            outA2 = (ap - am * c - beta) / a0;
        }
        else
        {
            const float a0 = ap + am * c + beta;
            outB0 = A * (ap - am * c + beta) / a0;
            outB1 = 2.0f * A * (am - ap * c) / a0;
            outB2 = A * (ap - am * c - beta) / a0;
            outA1 = -2.0f * (am + ap * c) / a0;
            outA2 = (ap + am * c - beta) / a0;
        }
        return;
    }

    // One division for 1 / a0 and products after it (the design runs for 264 sections at once, and
    // divisions are what it costs); every design form below uses these operations in this order.
    const float alOverA = alpha / A;
    const float inv = 1.0f / (1.0f + alOverA);
    // At unity gain A = 1, so b0 = 1, b1 = a1 and b2 = a2, and the section passes its input
    // unchanged.
    outB0 = (1.0f + alpha * A) * inv;
    outB1 = -2.0f * c * inv;
    outB2 = (1.0f - alpha * A) * inv;
    outA1 = outB1;
    outA2 = (1.0f - alOverA) * inv;
}

void PeakingLayout::build (double rate, const ErbBank& erb)
{
    // hiLimit keeps section frequencies below 0.45 * rate, for example 21600 Hz at 48 kHz.
    // topLimit only caps the ERB edges and the high shelf's centreHz.
    const float hiLimit = (float) (0.45 * rate);
    const float topLimit = (float) (0.499 * rate);
    auto clampHz = [&] (float f) { return std::clamp (f, 20.0f, hiLimit); };
    auto setFrequency = [&] (PeakingSection& s, float f)
    {
        // w0 is computed in double and stored as float. cos and sin are then taken of the stored
        // value, so every coefficient derives from the same rounded angle.
        s.w0 = (float) (2.0 * M_PI * (double) f / rate);
        s.cosW0 = std::cos (s.w0);
        s.sinW0 = std::sin (s.w0);
    };

    // Clearing every section resets the shelf flags and alpha. After a rebuild, only sections 0
    // and 260 are shelves, and both keep an alpha of 0.
    sections = {};

    // Low shelf under the first bin.
    sections[0].lowShelf = true;
    setFrequency (sections[0], std::min (50.0f, hiLimit));
    // The shelf frequency is 50 Hz; its centreHz of 25 Hz is the middle of the first 50 Hz bin.
    centreHz[0] = 25.0f;

    // One constant-bandwidth (50 Hz) peaking section per bin up to 12.8 kHz.
    for (int k = 1; k < 256; ++k)
    {
        auto& s = sections[(std::size_t) k];
        // Bin k is centred at (k + 0.5) * 50 Hz, so k = 1 gives 75 Hz and k = 255 gives 12775 Hz.
        // q = f / 50 keeps the bandwidth at 50 Hz until q reaches its cap of 100 at 5000 Hz; bins
        // above that widen. At low rates clampHz can give several bins the same frequency.
        centreHz[(std::size_t) k] = ((float) k + 0.5f) * 50.0f;
        const float f = clampHz (centreHz[(std::size_t) k]);
        const float q = std::clamp (f / 50.0f, 0.5f, 100.0f);
        setFrequency (s, f);
        s.alpha = s.sinW0 / (2.0f * q);
    }

    // Four peaking sections spanning ERB bands 27..30, bandwidth given in octaves.
    float lower = 12800.0f;
    // 12800 Hz is the upper edge of the last 50 Hz bin, (255 + 1) * 50. Each ERB section then
    // starts where the previous one ended.
    float upper = lower;
    for (int i = 0; i < 4; ++i)
    {
        const int k = 256 + i;
        auto& s = sections[(std::size_t) k];
        if (i > 0)
            lower = upper;
        upper = std::min (erb.upperHz[(std::size_t) (27 + i)], topLimit);
        centreHz[(std::size_t) k] = (lower + upper) / 2.0f;
        setFrequency (s, clampHz (centreHz[(std::size_t) k]));
        // bw is the band width in octaves, log2 (upper / lower). lower is floored at 20 Hz, and
        // the ratio is floored at 1.01 so that a band collapsed by topLimit keeps a nonzero width.
        const float bw = std::log2 (std::max (upper / std::max (lower, 20.0f), 1.01f));
        // 0.69314718 is ln 2; this converts the octave bandwidth into alpha at the warped angle
        // w0.
        s.alpha = s.sinW0 * std::sinh (0.69314718f / 2.0f * bw * s.w0 / s.sinW0);
    }

    // High shelf for the top band.
    sections[260].highShelf = true;
    // The high shelf sits at the last ERB upper edge, held between 1000 Hz and hiLimit. Its
    // centreHz is set 5% above that edge, capped at topLimit.
    setFrequency (sections[260], std::clamp (upper, 1000.0f, hiLimit));
    centreHz[260] = std::min (1.05f * upper, topLimit);

    // Spare sections, always at unity.
    for (int k = numControls; k < numSections; ++k)
    {
        auto& s = sections[(std::size_t) k];
        // The spare sections sit at 1000 Hz with q = 1. Where hiLimit is below 1000 Hz, f and q
        // drop together, with q floored at 0.5.
        const float f = std::min (1000.0f, hiLimit);
        const float q = std::clamp (f / 1000.0f, 0.5f, 100.0f);
        setFrequency (s, f);
        s.alpha = s.sinW0 / (2.0f * q);
    }

    // Flat copies let the peaking design load alpha and cosW0 contiguously. The shelves' zero
    // alpha is harmless because designSections overwrites their results.
    for (int k = 0; k < numSections; ++k)
    {
        alpha[(std::size_t) k] = sections[(std::size_t) k].alpha;
        cosW0[(std::size_t) k] = sections[(std::size_t) k].cosW0;
    }
}

namespace
{
/** Peaking coefficients for sections [from, to), the arithmetic of PeakingSection::coeffsFor; written to
    out and, when its arrays are set, to mirror as well. */
void designPeakingScalar (const float* g, const float* alpha, const float* cosW, CoefficientArrays out,
                          CoefficientArrays mirror, int from, int to) noexcept
{
    for (int k = from; k < to; ++k)
    {
        const float A = std::sqrt (std::max (g[k], 0.001f));
        const float alOverA = alpha[k] / A;
        const float inv = 1.0f / (1.0f + alOverA);
        const float b1k = -2.0f * cosW[k] * inv;
        const float b0k = (1.0f + alpha[k] * A) * inv;
        const float b2k = (1.0f - alpha[k] * A) * inv;
        const float a2k = (1.0f - alOverA) * inv;
        // A coefficient set whose b0 is null is skipped, so an empty CoefficientArrays passed as
        // mirror writes nothing.
        for (const auto& o : {out, mirror})
        {
            if (o.b0 == nullptr)
                continue;
            o.b0[k] = b0k;
            o.b1[k] = b1k;
            o.b2[k] = b2k;
            o.a1[k] = b1k;
            o.a2[k] = a2k;
        }
    }
}

#ifdef TESSALY_X86_64
// The same IEEE operations in the same order, four or eight sections at a time: results are identical
// to the scalar form (no FMA is used).
inline void storeWidened (double* to, __m128 v) noexcept
{
    // Coefficients are computed in float and widened to double only when stored, just as the
    // scalar form widens on assignment.
    _mm_storeu_pd (to, _mm_cvtps_pd (v));
    _mm_storeu_pd (to + 2, _mm_cvtps_pd (_mm_movehl_ps (v, v)));
}

__attribute__ ((target ("avx"))) inline void storeWidened (double* to, __m256 v) noexcept
{
    _mm256_storeu_pd (to, _mm256_cvtps_pd (_mm256_castps256_ps128 (v)));
    _mm256_storeu_pd (to + 4, _mm256_cvtps_pd (_mm256_extractf128_ps (v, 1)));
}

void designPeakingSse (const float* g, const float* alpha, const float* cosW, CoefficientArrays out,
                       CoefficientArrays mirror, int n) noexcept
{
    const __m128 one = _mm_set1_ps (1.0f), minGain = _mm_set1_ps (0.001f), minusTwo = _mm_set1_ps (-2.0f);
    int k = 0;
    for (; k + 4 <= n; k += 4)
    {
        const __m128 A = _mm_sqrt_ps (_mm_max_ps (_mm_loadu_ps (g + k), minGain));
        const __m128 al = _mm_loadu_ps (alpha + k);
        const __m128 alOverA = _mm_div_ps (al, A);
        const __m128 alTimesA = _mm_mul_ps (al, A);
        const __m128 inv = _mm_div_ps (one, _mm_add_ps (one, alOverA));
        // minusTwo * cos is computed first and then multiplied by inv, the same order as the
        // scalar -2.0f * cosW[k] * inv, so the results stay identical.
        const __m128 b1k = _mm_mul_ps (_mm_mul_ps (minusTwo, _mm_loadu_ps (cosW + k)), inv);
        const __m128 b0k = _mm_mul_ps (_mm_add_ps (one, alTimesA), inv);
        const __m128 b2k = _mm_mul_ps (_mm_sub_ps (one, alTimesA), inv);
        const __m128 a2k = _mm_mul_ps (_mm_sub_ps (one, alOverA), inv);
        for (const auto& o : {out, mirror})
        {
            if (o.b0 == nullptr)
                continue;
            storeWidened (o.b0 + k, b0k);
            storeWidened (o.b1 + k, b1k);
            storeWidened (o.b2 + k, b2k);
            storeWidened (o.a1 + k, b1k);
            storeWidened (o.a2 + k, a2k);
        }
    }
    // The last n mod 4 sections take the scalar form.
    designPeakingScalar (g, alpha, cosW, out, mirror, k, n);
}

__attribute__ ((target ("avx"))) void designPeakingAvx (const float* g, const float* alpha, const float* cosW,
                                                        CoefficientArrays out, CoefficientArrays mirror, int n) noexcept
{
    const __m256 one = _mm256_set1_ps (1.0f), minGain = _mm256_set1_ps (0.001f), minusTwo = _mm256_set1_ps (-2.0f);
    // Unlike the SSE form, this form writes to out without checking its b0, so out must always be
    // set.
    const bool mirrored = mirror.b0 != nullptr;
    int k = 0;
    for (; k + 8 <= n; k += 8)
    {
        const __m256 A = _mm256_sqrt_ps (_mm256_max_ps (_mm256_loadu_ps (g + k), minGain));
        const __m256 al = _mm256_loadu_ps (alpha + k);
        const __m256 alOverA = _mm256_div_ps (al, A);
        const __m256 alTimesA = _mm256_mul_ps (al, A);
        const __m256 inv = _mm256_div_ps (one, _mm256_add_ps (one, alOverA));
        const __m256 b1k = _mm256_mul_ps (_mm256_mul_ps (minusTwo, _mm256_loadu_ps (cosW + k)), inv);
        const __m256 b0k = _mm256_mul_ps (_mm256_add_ps (one, alTimesA), inv);
        const __m256 b2k = _mm256_mul_ps (_mm256_sub_ps (one, alTimesA), inv);
        const __m256 a2k = _mm256_mul_ps (_mm256_sub_ps (one, alOverA), inv);
        storeWidened (out.b0 + k, b0k);
        storeWidened (out.b1 + k, b1k);
        storeWidened (out.b2 + k, b2k);
        storeWidened (out.a1 + k, b1k);
        storeWidened (out.a2 + k, a2k);
        if (mirrored)
        {
            storeWidened (mirror.b0 + k, b0k);
            storeWidened (mirror.b1 + k, b1k);
            storeWidened (mirror.b2 + k, b2k);
            storeWidened (mirror.a1 + k, b1k);
            storeWidened (mirror.a2 + k, a2k);
        }
    }
    designPeakingScalar (g, alpha, cosW, out, mirror, k, n);
}
#endif

void designPeaking (const float* g, const float* alpha, const float* cosW, CoefficientArrays out,
                    CoefficientArrays mirror, int n) noexcept
{
#ifdef TESSALY_X86_64
    // On x86-64, SSE is always available, so the only choice is AVX or not.
    if (CpuFeatures::hasAvx)
        designPeakingAvx (g, alpha, cosW, out, mirror, n);
    else
        designPeakingSse (g, alpha, cosW, out, mirror, n);
#else
    designPeakingScalar (g, alpha, cosW, out, mirror, 0, n);
#endif
}
} // namespace

void designSections (const PeakingLayout& layout, const float* g, CoefficientArrays out,
                     CoefficientArrays mirror) noexcept
{
    // This pass also writes peaking coefficients to both shelf sections; the loop below replaces
    // them.
    designPeaking (g, layout.alpha.data(), layout.cosW0.data(), out, mirror, PeakingLayout::numSections);
    // The vectorised pass used the peaking formula everywhere; the two shelves get their own.
    for (int k : {PeakingLayout::lowShelf, PeakingLayout::highShelf})
    {
        float b0, b1, b2, a1, a2;
        // Each shelf gets its coefficients from coeffsFor, written to out and, when set, to
        // mirror.
        layout.sections[(std::size_t) k].coeffsFor (g[k], b0, b1, b2, a1, a2);
        for (const auto& o : {out, mirror})
        {
            if (o.b0 == nullptr)
                continue;
            o.b0[k] = b0;
            o.b1[k] = b1;
            o.b2[k] = b2;
            o.a1[k] = a1;
            o.a2[k] = a2;
        }
    }
}
