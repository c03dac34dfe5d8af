#include "dsp/PeakingCascadeFilterBank.h"

#include "dsp/GainSmoothing.h"

#include "raster/ErbBank.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#if defined(__x86_64__) || defined(_M_X64)
#include <immintrin.h>
#endif
#include <cmath>
#include <complex>
#include <map>
#include <mutex>

constexpr float PeakingCascadeFilterBank::kAnchDb[];

void PeakingCascadeFilterBank::PeakingBiquad::coeffsFor (float gain, float& outB0, float& outB1, float& outB2,
                                                         float& outA1, float& outA2) const noexcept
{
    const float A = std::sqrt (std::max (gain, 0.001f));
    const float c = cosW0;
    const float s = sinW0;

    if (highShelf || lowShelf)
    {
        const float beta = 2.0f * std::sqrt (A) * (s * 1.41421356f / 2.0f);
        const float ap = A + 1.0f;
        const float am = A - 1.0f;
        if (highShelf)
        {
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

    const float a0 = 1.0f + alpha / A;
    outB0 = (1.0f + alpha * A) / a0;
    outB1 = -2.0f * c / a0;
    outB2 = (1.0f - alpha * A) / a0;
    outA1 = -2.0f * c / a0;
    outA2 = (1.0f - alpha / A) / a0;
}

void PeakingCascadeFilterBank::prepare (double rate, const ErbBank& erb)
{
    sampleRate = rate;
    fallCoef = GainSmoothing::coefficient (GainSmoothing::defaultFallSeconds, rate);
    riseCoef = GainSmoothing::coefficient (GainSmoothing::defaultRiseSeconds, rate);
    targetGain.fill (1.0f);
    currentGain.fill (1.0f);
    coefGain.fill (1.0f);
    refreshCountdown = 0;

    const float hiLimit = (float) (0.45 * rate);
    const float topLimit = (float) (0.499 * rate);
    auto clampHz = [&] (float f) { return std::clamp (f, 20.0f, hiLimit); };
    auto setFrequency = [&] (PeakingBiquad& s, float f)
    {
        s.w0 = (float) (2.0 * M_PI * (double) f / rate);
        s.cosW0 = std::cos (s.w0);
        s.sinW0 = std::sin (s.w0);
    };

    biquads = {};

    // Low shelf under the first bin.
    biquads[0].lowShelf = true;
    setFrequency (biquads[0], std::min (50.0f, hiLimit));
    centreHz[0] = 25.0f;

    // One constant-bandwidth (50 Hz) peaking section per bin up to 12.8 kHz.
    for (int k = 1; k < 256; ++k)
    {
        auto& s = biquads[(std::size_t) k];
        centreHz[(std::size_t) k] = ((float) k + 0.5f) * 50.0f;
        const float f = clampHz (centreHz[(std::size_t) k]);
        const float q = std::clamp (f / 50.0f, 0.5f, 100.0f);
        setFrequency (s, f);
        s.alpha = s.sinW0 / (2.0f * q);
    }

    // Four peaking sections spanning ERB bands 27..30, bandwidth given in octaves.
    float lower = 12800.0f;
    float upper = lower;
    for (int i = 0; i < 4; ++i)
    {
        const int k = 256 + i;
        auto& s = biquads[(std::size_t) k];
        if (i > 0)
            lower = upper;
        upper = std::min (erb.upperHz[(std::size_t) (27 + i)], topLimit);
        centreHz[(std::size_t) k] = (lower + upper) / 2.0f;
        setFrequency (s, clampHz (centreHz[(std::size_t) k]));
        const float bw = std::log2 (std::max (upper / std::max (lower, 20.0f), 1.01f));
        s.alpha = s.sinW0 * std::sinh (0.69314718f / 2.0f * bw * s.w0 / s.sinW0);
    }

    // High shelf for the top band.
    biquads[260].highShelf = true;
    setFrequency (biquads[260], std::clamp (upper, 1000.0f, hiLimit));
    centreHz[260] = std::min (1.05f * upper, topLimit);

    // Spare sections, always at unity.
    for (int k = numControls; k < numSections; ++k)
    {
        auto& s = biquads[(std::size_t) k];
        const float f = std::min (1000.0f, hiLimit);
        const float q = std::clamp (f / 1000.0f, 0.5f, 100.0f);
        setFrequency (s, f);
        s.alpha = s.sinW0 / (2.0f * q);
    }

    for (int k = 0; k < numSections; ++k)
    {
        sectionAlpha[(std::size_t) k] = biquads[(std::size_t) k].alpha;
        sectionCos[(std::size_t) k] = biquads[(std::size_t) k].cosW0;
    }
    static std::atomic<std::uint64_t> nextDesignId{0};
    designId = ++nextDesignId;
    setUnityCoefficients();
    resetState();

    lastTargetDb.fill (1e9f);
    solutionDb.fill (0.0f);
    appliedDb.fill (0.0f);
    breadthWeight.fill (1.0f);
    solveResponse.fill (0.0f);
    lastResidual = 0.0f;

    tables = acquireTables (rate, biquads, centreHz);
    tablesReady = tables != nullptr;
}

void PeakingCascadeFilterBank::resetState() noexcept
{
    z1.fill (0.0);
    z2.fill (0.0);
}

void PeakingCascadeFilterBank::setUnityCoefficients() noexcept
{
    for (int k = 0; k < numSections; ++k)
    {
        const auto i = (std::size_t) k;
        biquads[i].coeffsFor (coefGain[i], b0[i], b1[i], b2[i], a1[i], a2[i]);
    }
}

namespace
{
/** Where designed coefficients go: one bank's five arrays, or none. */
struct CoefficientArrays
{
    float* b0 = nullptr;
    float* b1 = nullptr;
    float* b2 = nullptr;
    float* a1 = nullptr;
    float* a2 = nullptr;
};

/** Peaking coefficients for sections [from, to), the arithmetic of PeakingBiquad::coeffsFor; written to
    out and, when its arrays are set, to mirror as well. */
void designPeakingScalar (const float* g, const float* alpha, const float* cosW, CoefficientArrays out,
                          CoefficientArrays mirror, int from, int to) noexcept
{
    for (int k = from; k < to; ++k)
    {
        const float A = std::sqrt (std::max (g[k], 0.001f));
        const float a0 = 1.0f + alpha[k] / A;
        const float b1k = -2.0f * cosW[k] / a0;
        const float b0k = (1.0f + alpha[k] * A) / a0;
        const float b2k = (1.0f - alpha[k] * A) / a0;
        const float a2k = (1.0f - alpha[k] / A) / a0;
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

#if defined(__x86_64__) || defined(_M_X64)
// The same IEEE operations in the same order, four or eight sections at a time: results are identical
// to the scalar form (no FMA is used).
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
        const __m128 a0 = _mm_add_ps (one, alOverA);
        const __m128 b1k = _mm_div_ps (_mm_mul_ps (minusTwo, _mm_loadu_ps (cosW + k)), a0);
        const __m128 b0k = _mm_div_ps (_mm_add_ps (one, alTimesA), a0);
        const __m128 b2k = _mm_div_ps (_mm_sub_ps (one, alTimesA), a0);
        const __m128 a2k = _mm_div_ps (_mm_sub_ps (one, alOverA), a0);
        for (const auto& o : {out, mirror})
        {
            if (o.b0 == nullptr)
                continue;
            _mm_storeu_ps (o.b0 + k, b0k);
            _mm_storeu_ps (o.b1 + k, b1k);
            _mm_storeu_ps (o.b2 + k, b2k);
            _mm_storeu_ps (o.a1 + k, b1k);
            _mm_storeu_ps (o.a2 + k, a2k);
        }
    }
    designPeakingScalar (g, alpha, cosW, out, mirror, k, n);
}

__attribute__ ((target ("avx"))) void designPeakingAvx (const float* g, const float* alpha, const float* cosW,
                                                        CoefficientArrays out, CoefficientArrays mirror, int n) noexcept
{
    const __m256 one = _mm256_set1_ps (1.0f), minGain = _mm256_set1_ps (0.001f), minusTwo = _mm256_set1_ps (-2.0f);
    const bool mirrored = mirror.b0 != nullptr;
    int k = 0;
    for (; k + 8 <= n; k += 8)
    {
        const __m256 A = _mm256_sqrt_ps (_mm256_max_ps (_mm256_loadu_ps (g + k), minGain));
        const __m256 al = _mm256_loadu_ps (alpha + k);
        const __m256 alOverA = _mm256_div_ps (al, A);
        const __m256 alTimesA = _mm256_mul_ps (al, A);
        const __m256 a0 = _mm256_add_ps (one, alOverA);
        const __m256 b1k = _mm256_div_ps (_mm256_mul_ps (minusTwo, _mm256_loadu_ps (cosW + k)), a0);
        const __m256 b0k = _mm256_div_ps (_mm256_add_ps (one, alTimesA), a0);
        const __m256 b2k = _mm256_div_ps (_mm256_sub_ps (one, alTimesA), a0);
        const __m256 a2k = _mm256_div_ps (_mm256_sub_ps (one, alOverA), a0);
        _mm256_storeu_ps (out.b0 + k, b0k);
        _mm256_storeu_ps (out.b1 + k, b1k);
        _mm256_storeu_ps (out.b2 + k, b2k);
        _mm256_storeu_ps (out.a1 + k, b1k);
        _mm256_storeu_ps (out.a2 + k, a2k);
        if (mirrored)
        {
            _mm256_storeu_ps (mirror.b0 + k, b0k);
            _mm256_storeu_ps (mirror.b1 + k, b1k);
            _mm256_storeu_ps (mirror.b2 + k, b2k);
            _mm256_storeu_ps (mirror.a1 + k, b1k);
            _mm256_storeu_ps (mirror.a2 + k, a2k);
        }
    }
    designPeakingScalar (g, alpha, cosW, out, mirror, k, n);
}

const bool hasAvx = (__builtin_cpu_init(), __builtin_cpu_supports ("avx"));
#endif

void designPeaking (const float* g, const float* alpha, const float* cosW, CoefficientArrays out,
                    CoefficientArrays mirror, int n) noexcept
{
#if defined(__x86_64__) || defined(_M_X64)
    if (hasAvx)
        designPeakingAvx (g, alpha, cosW, out, mirror, n);
    else
        designPeakingSse (g, alpha, cosW, out, mirror, n);
#else
    designPeakingScalar (g, alpha, cosW, out, mirror, 0, n);
#endif
}

CoefficientArrays coefficientArraysOf (PeakingCascadeFilterBank& bank) noexcept
{
    return {bank.b0.data(), bank.b1.data(), bank.b2.data(), bank.a1.data(), bank.a2.data()};
}
} // namespace

namespace
{
/** One smoothing step for sections [from, to); returns whether any smoothed gain differs from the
    gain its coefficients were designed for. */
bool smoothScalar (float* current, const float* target, const float* designed, float fall, float rise, int from,
                   int to) noexcept
{
    int moved = 0;
    for (int k = from; k < to; ++k)
    {
        const float next = GainSmoothing::step (current[k], target[k], fall, rise);
        current[k] = next;
        moved |= next != designed[k] ? 1 : 0;
    }
    return moved != 0;
}

#if defined(__x86_64__) || defined(_M_X64)
// The same operations as the scalar step, eight sections at a time (no FMA: the product is rounded).
__attribute__ ((target ("avx"))) bool smoothAvx (float* current, const float* target, const float* designed, float fall,
                                                 float rise, int n) noexcept
{
    const __m256 fallV = _mm256_set1_ps (fall), riseV = _mm256_set1_ps (rise);
    __m256 moved = _mm256_setzero_ps();
    int k = 0;
    for (; k + 8 <= n; k += 8)
    {
        const __m256 cur = _mm256_loadu_ps (current + k);
        const __m256 tgt = _mm256_loadu_ps (target + k);
        const __m256 falling = _mm256_cmp_ps (cur, tgt, _CMP_GT_OQ);
        const __m256 c = _mm256_or_ps (_mm256_and_ps (falling, fallV), _mm256_andnot_ps (falling, riseV));
        const __m256 next = _mm256_add_ps (tgt, _mm256_mul_ps (_mm256_sub_ps (cur, tgt), c));
        _mm256_storeu_ps (current + k, next);
        moved = _mm256_or_ps (moved, _mm256_cmp_ps (next, _mm256_loadu_ps (designed + k), _CMP_NEQ_UQ));
    }
    const bool tailMoved = smoothScalar (current, target, designed, fall, rise, k, n);
    return _mm256_movemask_ps (moved) != 0 || tailMoved;
}
#endif

bool smoothStep (float* current, const float* target, const float* designed, float fall, float rise, int n) noexcept
{
#if defined(__x86_64__) || defined(_M_X64)
    if (hasAvx)
        return smoothAvx (current, target, designed, fall, rise, n);
#endif
    return smoothScalar (current, target, designed, fall, rise, 0, n);
}
} // namespace

void PeakingCascadeFilterBank::smoothGains (bool refresh) noexcept
{
    smoothAndDesign (refresh);
}

bool PeakingCascadeFilterBank::smoothAndDesign (bool refresh, PeakingCascadeFilterBank* mirror) noexcept
{
    const bool moved =
        smoothStep (currentGain.data(), targetGain.data(), coefGain.data(), fallCoef, riseCoef, numSections);
    // Sections whose smoothed gain has not moved keep the coefficients computed for that gain.
    if (!refresh || !moved)
        return false;
    coefGain = currentGain;
    designPeaking (coefGain.data(), sectionAlpha.data(), sectionCos.data(), coefficientArraysOf (*this),
                   mirror != nullptr ? coefficientArraysOf (*mirror) : CoefficientArrays{}, numSections);
    // The vectorised pass used the peaking formula everywhere; the two shelves get their own.
    for (std::size_t k : {(std::size_t) 0, (std::size_t) 260})
    {
        biquads[k].coeffsFor (coefGain[k], b0[k], b1[k], b2[k], a1[k], a2[k]);
        if (mirror != nullptr)
        {
            mirror->b0[k] = b0[k];
            mirror->b1[k] = b1[k];
            mirror->b2[k] = b2[k];
            mirror->a1[k] = a1[k];
            mirror->a2[k] = a2[k];
        }
    }
    return true;
}

bool PeakingCascadeFilterBank::advanceRefresh() noexcept
{
    if (refreshInterval <= 0)
        return true;
    const bool refresh = refreshCountdown < 1;
    --refreshCountdown;
    if (refresh)
        refreshCountdown = refreshInterval;
    return refresh;
}

namespace
{
template <typename T> bool sameBits (const T& a, const T& b) noexcept
{
    return std::memcmp (&a, &b, sizeof (T)) == 0;
}

bool sameShelf (const PeakingCascadeFilterBank::PeakingBiquad& a,
                const PeakingCascadeFilterBank::PeakingBiquad& b) noexcept
{
    return sameBits (a.w0, b.w0) && sameBits (a.cosW0, b.cosW0) && sameBits (a.sinW0, b.sinW0) &&
           sameBits (a.alpha, b.alpha) && a.highShelf == b.highShelf && a.lowShelf == b.lowShelf;
}
} // namespace

bool PeakingCascadeFilterBank::stepsLike (const PeakingCascadeFilterBank& partner) noexcept
{
    if (comparedOwnId != designId || comparedPartnerId != partner.designId)
    {
        comparedOwnId = designId;
        comparedPartnerId = partner.designId;
        comparedSame = sameBits (sectionAlpha, partner.sectionAlpha) && sameBits (sectionCos, partner.sectionCos);
    }
    return comparedSame && sameShelf (biquads[0], partner.biquads[0]) &&
           sameShelf (biquads[260], partner.biquads[260]) && sameBits (fallCoef, partner.fallCoef) &&
           sameBits (riseCoef, partner.riseCoef) && refreshInterval == partner.refreshInterval &&
           refreshCountdown == partner.refreshCountdown && sameBits (targetGain, partner.targetGain) &&
           sameBits (currentGain, partner.currentGain) && sameBits (coefGain, partner.coefGain);
}

namespace
{
using Bank = PeakingCascadeFilterBank;

// b0 * in is exact in double (two 24-bit mantissas), so a fused multiply-add of it with z1 rounds
// exactly like the separate multiply and add: the FMA build of the chain gives identical results,
// only with a shorter latency per section. The other products are not fused.
template <bool useFma> [[gnu::always_inline]] inline double firstTap (double b, double in, double z) noexcept
{
    if constexpr (useFma)
        return __builtin_fma (b, in, z);
    return b * in + z;
}

template <bool useFma> [[gnu::always_inline]] inline float cascadeOne (Bank& b, float x) noexcept
{
    float v = x;
    for (int k = 0; k < Bank::numSections; ++k)
    {
        const auto i = (std::size_t) k;
        const double in = v;
        const double y = firstTap<useFma> ((double) b.b0[i], in, b.z1[i]);
        b.z1[i] = (double) b.b1[i] * in - (double) b.a1[i] * y + b.z2[i];
        b.z2[i] = (double) b.b2[i] * in - (double) b.a2[i] * y;
        v = (float) y;
    }
    return v;
}

template <bool useFma> [[gnu::always_inline]] inline void cascadeTwo (Bank& l, Bank& r, float& xl, float& xr) noexcept
{
    float vl = xl, vr = xr;
    for (int k = 0; k < Bank::numSections; ++k)
    {
        const auto i = (std::size_t) k;
        const double inL = vl, inR = vr;
        const double yl = firstTap<useFma> ((double) l.b0[i], inL, l.z1[i]);
        const double yr = firstTap<useFma> ((double) r.b0[i], inR, r.z1[i]);
        l.z1[i] = (double) l.b1[i] * inL - (double) l.a1[i] * yl + l.z2[i];
        r.z1[i] = (double) r.b1[i] * inR - (double) r.a1[i] * yr + r.z2[i];
        l.z2[i] = (double) l.b2[i] * inL - (double) l.a2[i] * yl;
        r.z2[i] = (double) r.b2[i] * inR - (double) r.a2[i] * yr;
        vl = (float) yl;
        vr = (float) yr;
    }
    xl = vl;
    xr = vr;
}

float cascadePlain (Bank& b, float x) noexcept
{
    return cascadeOne<false> (b, x);
}
void cascadePairPlain (Bank& l, Bank& r, float& xl, float& xr) noexcept
{
    cascadeTwo<false> (l, r, xl, xr);
}

#if defined(__x86_64__) || defined(_M_X64)
__attribute__ ((target ("fma"))) float cascadeFma (Bank& b, float x) noexcept
{
    return cascadeOne<true> (b, x);
}
__attribute__ ((target ("fma"))) void cascadePairFma (Bank& l, Bank& r, float& xl, float& xr) noexcept
{
    cascadeTwo<true> (l, r, xl, xr);
}
const bool hasFma = (__builtin_cpu_init(), __builtin_cpu_supports ("fma"));

// Both channels in the two lanes of one register, for a pair whose sections carry the same
// coefficients (the left bank's). Each lane performs the scalar chain's operations in the same order;
// only the products b * in, exact in double, may be fused (TAP (b, in, z) = b * in + z,
// TAP_MINUS (b, in, p) = b * in - p), as in the scalar chain.
#define TESSALY_SHARED_PAIR_CASCADE(TAP, TAP_MINUS)                                                                    \
    __m128 v = _mm_unpacklo_ps (_mm_set_ss (xl), _mm_set_ss (xr)); /* lane 0 left, lane 1 right */                     \
    double* lz1 = l.z1.data();                                                                                         \
    double* lz2 = l.z2.data();                                                                                         \
    double* rz1 = r.z1.data();                                                                                         \
    double* rz2 = r.z2.data();                                                                                         \
    for (int k = 0; k < Bank::numSections; ++k)                                                                        \
    {                                                                                                                  \
        const __m128d in = _mm_cvtps_pd (v);                                                                           \
        const __m128d z1 = _mm_loadh_pd (_mm_load_sd (lz1 + k), rz1 + k);                                              \
        const __m128d z2 = _mm_loadh_pd (_mm_load_sd (lz2 + k), rz2 + k);                                              \
        const __m128d y = TAP (_mm_set1_pd ((double) l.b0[(std::size_t) k]), in, z1);                                  \
        const __m128d a1y = _mm_mul_pd (_mm_set1_pd ((double) l.a1[(std::size_t) k]), y);                              \
        const __m128d a2y = _mm_mul_pd (_mm_set1_pd ((double) l.a2[(std::size_t) k]), y);                              \
        const __m128d n1 = _mm_add_pd (TAP_MINUS (_mm_set1_pd ((double) l.b1[(std::size_t) k]), in, a1y), z2);         \
        const __m128d n2 = TAP_MINUS (_mm_set1_pd ((double) l.b2[(std::size_t) k]), in, a2y);                          \
        _mm_storel_pd (lz1 + k, n1);                                                                                   \
        _mm_storeh_pd (rz1 + k, n1);                                                                                   \
        _mm_storel_pd (lz2 + k, n2);                                                                                   \
        _mm_storeh_pd (rz2 + k, n2);                                                                                   \
        v = _mm_cvtpd_ps (y);                                                                                          \
    }                                                                                                                  \
    xl = _mm_cvtss_f32 (v);                                                                                            \
    xr = _mm_cvtss_f32 (_mm_shuffle_ps (v, v, 1));

#define TESSALY_TAP_PLAIN(b, in, z) _mm_add_pd (_mm_mul_pd (b, in), z)
#define TESSALY_TAP_MINUS_PLAIN(b, in, p) _mm_sub_pd (_mm_mul_pd (b, in), p)

void cascadePairSharedPlain (Bank& l, Bank& r, float& xl, float& xr) noexcept
{
    TESSALY_SHARED_PAIR_CASCADE (TESSALY_TAP_PLAIN, TESSALY_TAP_MINUS_PLAIN)
}

__attribute__ ((target ("fma"))) void cascadePairSharedFma (Bank& l, Bank& r, float& xl, float& xr) noexcept
{
    TESSALY_SHARED_PAIR_CASCADE (_mm_fmadd_pd, _mm_fmsub_pd)
}

#undef TESSALY_TAP_PLAIN
#undef TESSALY_TAP_MINUS_PLAIN
#undef TESSALY_SHARED_PAIR_CASCADE
#endif
} // namespace

float PeakingCascadeFilterBank::runCascade (float x) noexcept
{
#if defined(__x86_64__) || defined(_M_X64)
    if (hasFma)
        return cascadeFma (*this, x);
#endif
    return cascadePlain (*this, x);
}

void PeakingCascadeFilterBank::processPair (PeakingCascadeFilterBank& left, PeakingCascadeFilterBank& right,
                                            float& xLeft, float& xRight) noexcept
{
    // Both channels of a stereo pair usually carry the same gains: their smoothing and coefficient
    // design are then one computation, copied to the right channel.
    if (left.stepsLike (right))
    {
        const bool refresh = left.advanceRefresh();
        right.refreshCountdown = left.refreshCountdown;
        const bool designed = left.smoothAndDesign (refresh, &right);
        right.currentGain = left.currentGain;
        if (designed)
        {
            right.coefGain = left.coefGain;
            // Both banks were just given the same coefficients, so both channels run on the left's.
#if defined(__x86_64__) || defined(_M_X64)
            if (hasFma)
                cascadePairSharedFma (left, right, xLeft, xRight);
            else
                cascadePairSharedPlain (left, right, xLeft, xRight);
            return;
#endif
        }
    }
    else
    {
        left.smoothAndDesign (left.advanceRefresh());
        right.smoothAndDesign (right.advanceRefresh());
    }
#if defined(__x86_64__) || defined(_M_X64)
    if (hasFma)
    {
        cascadePairFma (left, right, xLeft, xRight);
        return;
    }
#endif
    cascadePairPlain (left, right, xLeft, xRight);
}

std::shared_ptr<const PeakingCascadeFilterBank::SolverTables>
PeakingCascadeFilterBank::acquireTables (double rate, const std::array<PeakingBiquad, numSections>& sections,
                                         const std::array<float, numControls>& centres)
{
    static std::mutex cacheLock;
    static std::map<int, std::weak_ptr<const SolverTables>> cache;

    const int key = (int) (rate + 0.5);
    std::lock_guard<std::mutex> lock (cacheLock);
    if (auto it = cache.find (key); it != cache.end())
        if (auto existing = it->second.lock())
            return existing;

    auto t = std::make_shared<SolverTables>();
    t->response.assign ((std::size_t) numAnchors * numControls * SOLVE_PTS, 0.0f);
    t->firstPoint.assign (numControls, SOLVE_PTS);
    t->endPoint.assign (numControls, 0);

    for (int k = 0; k < numControls; ++k)
    {
        const float c = centres[(std::size_t) k];
        const float lo = k == 0 ? c - 25.0f : (centres[(std::size_t) k - 1] + c) / 2.0f;
        const float hi = k == numControls - 1 ? c + 25.0f : (c + centres[(std::size_t) k + 1]) / 2.0f;
        t->pointHz[(std::size_t) (3 * k)] = lo + 0.001f;
        t->pointHz[(std::size_t) (3 * k + 1)] = c;
        t->pointHz[(std::size_t) (3 * k + 2)] = hi - 0.001f;
    }

    std::vector<std::complex<double>> z1 (SOLVE_PTS), z2 (SOLVE_PTS);
    for (int p = 0; p < SOLVE_PTS; ++p)
    {
        const double w = 2.0 * M_PI * (double) t->pointHz[(std::size_t) p] / rate;
        z1[(std::size_t) p] = std::polar (1.0, -w);
        z2[(std::size_t) p] = std::polar (1.0, -2.0 * w);
    }

    for (int a = 0; a < numAnchors; ++a)
    {
        const float gain = std::pow (10.0f, kAnchDb[a] / 20.0f);
        for (int k = 0; k < numControls; ++k)
        {
            float b0, b1, b2, a1, a2;
            sections[(std::size_t) k].coeffsFor (gain, b0, b1, b2, a1, a2);
            float* out = t->response.data() + ((std::size_t) a * numControls + (std::size_t) k) * SOLVE_PTS;
            for (int p = 0; p < SOLVE_PTS; ++p)
            {
                const auto num = (double) b0 + (double) b1 * z1[(std::size_t) p] + (double) b2 * z2[(std::size_t) p];
                const auto den = 1.0 + (double) a1 * z1[(std::size_t) p] + (double) a2 * z2[(std::size_t) p];
                const double n = std::norm (num);
                const double d = std::max (std::norm (den), 1e-24);
                const float db = (float) (10.0 * std::log10 (n / d + 1e-24));
                out[p] = db;
                if (a == numAnchors - 1 && std::abs (db) > 0.05f)
                {
                    t->firstPoint[(std::size_t) k] = std::min (t->firstPoint[(std::size_t) k], p);
                    t->endPoint[(std::size_t) k] = std::max (t->endPoint[(std::size_t) k], p + 1);
                }
            }
        }
    }

    std::shared_ptr<const SolverTables> result = std::move (t);
    cache[key] = result;
    return result;
}

void PeakingCascadeFilterBank::setControlGains (const float* controlGains) noexcept
{
    if (tablesReady)
    {
        solve (controlGains);
        applySolution();
    }
    else
    {
        for (int k = 0; k < numControls; ++k)
            targetGain[(std::size_t) k] = std::clamp (controlGains[k], 0.0025f, 1.5f);
    }
    for (int k = numControls; k < numSections; ++k)
        targetGain[(std::size_t) k] = std::clamp (controlGains[k], 0.0025f, 1.5f);
}

namespace
{
// Sums of section responses over a range of solve points: each point's terms are added in section
// order, so the vector forms below give exactly the scalar results (no FMA: products are rounded).
void accumulateScaledScalar (float* sum, const float* r, float scale, int from, int to) noexcept
{
    for (int p = from; p < to; ++p)
        sum[p] += r[p] * scale;
}

void accumulateBlendScalar (float* sum, const float* r0, const float* r1, float f, int from, int to) noexcept
{
    const float keep = 1.0f - f;
    for (int p = from; p < to; ++p)
        sum[p] += keep * r0[p] + f * r1[p];
}

#if defined(__x86_64__) || defined(_M_X64)
__attribute__ ((target ("avx"))) void accumulateScaledAvx (float* sum, const float* r, float scale, int from,
                                                           int to) noexcept
{
    const __m256 s = _mm256_set1_ps (scale);
    int p = from;
    for (; p + 8 <= to; p += 8)
        _mm256_storeu_ps (sum + p,
                          _mm256_add_ps (_mm256_loadu_ps (sum + p), _mm256_mul_ps (_mm256_loadu_ps (r + p), s)));
    accumulateScaledScalar (sum, r, scale, p, to);
}

__attribute__ ((target ("avx"))) void accumulateBlendAvx (float* sum, const float* r0, const float* r1, float f,
                                                          int from, int to) noexcept
{
    const __m256 keep = _mm256_set1_ps (1.0f - f), take = _mm256_set1_ps (f);
    int p = from;
    for (; p + 8 <= to; p += 8)
    {
        const __m256 mix = _mm256_add_ps (_mm256_mul_ps (keep, _mm256_loadu_ps (r0 + p)),
                                          _mm256_mul_ps (take, _mm256_loadu_ps (r1 + p)));
        _mm256_storeu_ps (sum + p, _mm256_add_ps (_mm256_loadu_ps (sum + p), mix));
    }
    accumulateBlendScalar (sum, r0, r1, f, p, to);
}
#endif

void accumulateScaled (float* sum, const float* r, float scale, int from, int to) noexcept
{
#if defined(__x86_64__) || defined(_M_X64)
    if (hasAvx)
        return accumulateScaledAvx (sum, r, scale, from, to);
#endif
    accumulateScaledScalar (sum, r, scale, from, to);
}

void accumulateBlend (float* sum, const float* r0, const float* r1, float f, int from, int to) noexcept
{
#if defined(__x86_64__) || defined(_M_X64)
    if (hasAvx)
        return accumulateBlendAvx (sum, r0, r1, f, from, to);
#endif
    accumulateBlendScalar (sum, r0, r1, f, from, to);
}
} // namespace

void PeakingCascadeFilterBank::solve (const float* controlGains) noexcept
{
    if (!tablesReady)
        return;

    std::array<float, numControls> T;
    float moved = 0.0f;
    for (int k = 0; k < numControls; ++k)
    {
        T[(std::size_t) k] = 20.0f * std::log10 (std::clamp (controlGains[k], 0.000251f, 1.5f));
        moved = std::max (moved, std::abs (T[(std::size_t) k] - lastTargetDb[(std::size_t) k]));
    }
    if (moved < 0.25f)
        return;

    const bool first = lastTargetDb[0] > 1e8f;
    lastTargetDb = T;

    // Breadth: 1 where the whole neighbourhood is cut as deeply (match the power average), small for
    // an isolated notch (match mostly the centre point).
    for (int k = 0; k < numControls; ++k)
    {
        const float t = T[(std::size_t) k];
        if (t > -0.5f)
        {
            breadthWeight[(std::size_t) k] = 1.0f;
            continue;
        }
        const int lo = std::max (k, 6) - 6;
        const int hi = std::min (k, 254) + 6;
        float sum = 0.0f;
        for (int j = lo; j <= hi; ++j)
            sum += std::min (T[(std::size_t) j], 0.0f);
        breadthWeight[(std::size_t) k] = std::clamp (sum / (float) (hi - lo + 1) / t, 0.0f, 1.0f);
    }

    if (first)
        for (int k = 0; k < numControls; ++k)
            solutionDb[(std::size_t) k] = std::min (T[(std::size_t) k], 0.0f);

    const auto& tb = *tables;
    float residual = 0.0f;
    for (int iter = 0; iter < 8; ++iter)
    {
        solveResponse.fill (0.0f);
        for (int k = 0; k < numControls; ++k)
        {
            const float g = solutionDb[(std::size_t) k];
            if (g > -0.05f && g < 0.05f)
                continue;
            const int p0 = tb.firstPoint[(std::size_t) k];
            const int p1 = tb.endPoint[(std::size_t) k];
            if (g >= 0.05f)
            {
                accumulateScaled (solveResponse.data(), tb.row (0, k), g / -3.0f, p0, p1);
                continue;
            }
            const int i = g >= -6.0f    ? 0
                          : g >= -12.0f ? 1
                          : g >= -20.0f ? 2
                          : g >= -30.0f ? 3
                          : g >= -45.0f ? 4
                          : g >= -60.0f ? 5
                                        : 6;
            const float f = std::clamp ((g - kAnchDb[i]) / (kAnchDb[i + 1] - kAnchDb[i]), 0.0f, 1.0f);
            accumulateBlend (solveResponse.data(), tb.row (i, k), tb.row (i + 1, k), f, p0, p1);
        }

        residual = 0.0f;
        for (int k = 0; k < numControls; ++k)
        {
            const float* r = solveResponse.data() + 3 * k;
            const float power =
                (std::pow (10.0f, r[0] / 10.0f) + std::pow (10.0f, r[1] / 10.0f) + std::pow (10.0f, r[2] / 10.0f)) /
                3.0f;
            const float P = 10.0f * std::log10 (power + 1e-12f);
            const float w = breadthWeight[(std::size_t) k];
            const float M = w * P + (1.0f - w) * r[1];
            const float e = T[(std::size_t) k] - M;
            solutionDb[(std::size_t) k] = std::clamp (solutionDb[(std::size_t) k] + 0.25f * e, -72.0f, 0.0f);
            residual = std::max (residual, std::abs (e));
        }
    }
    lastResidual = residual;
}

void PeakingCascadeFilterBank::applySolution() noexcept
{
    if (!tablesReady)
        return;
    for (int k = 0; k < numControls; ++k)
    {
        const float n = solutionDb[(std::size_t) k];
        float& a = appliedDb[(std::size_t) k];
        float c = 0.6f;
        if (n - a > 6.0f)
            c = 0.6f - 0.45f * std::clamp ((n + 18.0f) / 12.0f, 0.0f, 1.0f);
        a = c * a + (1.0f - c) * n;
        targetGain[(std::size_t) k] = std::pow (10.0f, a / 20.0f);
    }
}
