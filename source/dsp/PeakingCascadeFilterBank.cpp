#include "dsp/PeakingCascadeFilterBank.h"

#include "dsp/CpuFeatures.h"
#include "dsp/GainSmoothing.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#ifdef TESSALY_X86_64
#include <immintrin.h>
#endif

void PeakingCascadeFilterBank::prepare (double rate, const ErbBank& erb)
{
    sampleRate = rate;
    fallCoef = GainSmoothing::coefficient (GainSmoothing::defaultFallSeconds, rate);
    riseCoef = GainSmoothing::coefficient (GainSmoothing::defaultRiseSeconds, rate);
    targetGain.fill (1.0f);
    currentGain.fill (1.0f);
    coefGain.fill (1.0f);
    controlGain.fill (1.0f);
    refreshInterval = refreshIntervalFor (rate);
    refreshCountdown = 0;
    slicesLeft = 0;

    layout.build (rate, erb);
    static std::atomic<std::uint64_t> nextDesignId{0};
    designId = ++nextDesignId;
    setUnityCoefficients();
    reset();

    solver.prepare (rate, layout);
}

void PeakingCascadeFilterBank::reset() noexcept
{
    z1.fill (0.0);
    z2.fill (0.0);
}

void PeakingCascadeFilterBank::setUnityCoefficients() noexcept
{
    for (int k = 0; k < numSections; ++k)
    {
        const auto i = (std::size_t) k;
        float c0, c1, c2, d1, d2;
        layout.sections[i].coeffsFor (coefGain[i], c0, c1, c2, d1, d2);
        b0[i] = c0;
        b1[i] = c1;
        b2[i] = c2;
        a1[i] = d1;
        a2[i] = d2;
    }
}

void PeakingCascadeFilterBank::setTargets (const float* gains, int count) noexcept
{
    beginTargets (gains, count);
    while (!runSolveSlice())
    {
    }
}

void PeakingCascadeFilterBank::beginTargets (const float* gains, int count) noexcept
{
    std::copy (gains, gains + std::clamp (count, 0, numSections), controlGain.begin());
    sliceIterates = solver.tablesReady && solver.begin (controlGain.data());
    slicesLeft = solveSlices;
}

bool PeakingCascadeFilterBank::runSolveSlice() noexcept
{
    if (slicesLeft <= 0)
        return false;
    if (sliceIterates)
        solver.iterate();
    if (--slicesLeft > 0)
        return false;
    finishTargets();
    return true;
}

void PeakingCascadeFilterBank::finishTargets() noexcept
{
    const float* controlGains = controlGain.data();
    if (solver.tablesReady)
        solver.applySolution (targetGain.data());
    else
        for (int k = 0; k < numControls; ++k)
            targetGain[(std::size_t) k] = std::clamp (controlGains[k], 0.0025f, 1.5f);
    for (int k = numControls; k < numSections; ++k)
        targetGain[(std::size_t) k] = std::clamp (controlGains[k], 0.0025f, 1.5f);
}

void PeakingCascadeFilterBank::copyTargetsFrom (const PeakingCascadeFilterBank& solved) noexcept
{
    controlGain = solved.controlGain;
    solver.copyStateFrom (solved.solver);
    targetGain = solved.targetGain;
}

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

#ifdef TESSALY_X86_64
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
#ifdef TESSALY_X86_64
    if (CpuFeatures::hasAvx)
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
    designSections (layout, coefGain.data(), {b0.data(), b1.data(), b2.data(), a1.data(), a2.data()},
                    mirror != nullptr ? CoefficientArrays{mirror->b0.data(), mirror->b1.data(), mirror->b2.data(),
                                                          mirror->a1.data(), mirror->a2.data()}
                                      : CoefficientArrays{});
    return true;
}

namespace
{
template <typename T> bool sameBits (const T& a, const T& b) noexcept
{
    return std::memcmp (&a, &b, sizeof (T)) == 0;
}

bool sameShelf (const PeakingSection& a, const PeakingSection& b) noexcept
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
        comparedSame = sameBits (layout.alpha, partner.layout.alpha) && sameBits (layout.cosW0, partner.layout.cosW0);
    }
    constexpr auto low = (std::size_t) PeakingLayout::lowShelf, high = (std::size_t) PeakingLayout::highShelf;
    return comparedSame && sameShelf (layout.sections[low], partner.layout.sections[low]) &&
           sameShelf (layout.sections[high], partner.layout.sections[high]) && sameBits (fallCoef, partner.fallCoef) &&
           sameBits (riseCoef, partner.riseCoef) && refreshInterval == partner.refreshInterval &&
           refreshCountdown == partner.refreshCountdown && sameBits (targetGain, partner.targetGain) &&
           sameBits (currentGain, partner.currentGain) && sameBits (coefGain, partner.coefGain);
}

namespace
{
using Bank = PeakingCascadeFilterBank;

// The chain's latency is the product y = b0 * in + z1 of every section, one after the other; keeping the
// signal in double between sections leaves only that multiply-add on it (a rounding to float and back
// would nearly triple it) and is more accurate as well.
//
// Every form below performs the same operations per section, so that one machine gives the same
// result whichever form runs:
//     y  = b0 * in + z1
//     z1 = (b1 * in + z2) - a1 * y
//     z2 = b2 * in - a2 * y
// The FMA forms fuse each "p * q + r" and "r - p * q" explicitly; the plain forms are built for a
// target without FMA, so the compiler cannot fuse them on its own.
struct PlainMath
{
    static double madd (double p, double q, double r) noexcept { return p * q + r; }
    static double nmadd (double p, double q, double r) noexcept { return r - p * q; }
};

struct FusedMath
{
    [[gnu::always_inline]] static double madd (double p, double q, double r) noexcept
    {
        return __builtin_fma (p, q, r);
    }
    [[gnu::always_inline]] static double nmadd (double p, double q, double r) noexcept
    {
        return __builtin_fma (-p, q, r);
    }
};

template <typename M>
[[gnu::always_inline]] inline double section (const Bank& c, Bank& s, std::size_t i, double in) noexcept
{
    const double y = M::madd (c.b0[i], in, s.z1[i]);
    s.z1[i] = M::nmadd (c.a1[i], y, M::madd (c.b1[i], in, s.z2[i]));
    s.z2[i] = M::nmadd (c.a2[i], y, c.b2[i] * in);
    return y;
}

template <typename M> [[gnu::always_inline]] inline float cascadeOne (Bank& b, float x) noexcept
{
    double v = x;
    for (std::size_t i = 0; i < (std::size_t) Bank::numSections; ++i)
        v = section<M> (b, b, i, v);
    return (float) v;
}

template <typename M> [[gnu::always_inline]] inline void cascadeTwo (Bank& l, Bank& r, float& xl, float& xr) noexcept
{
    double vl = xl, vr = xr;
    for (std::size_t i = 0; i < (std::size_t) Bank::numSections; ++i)
    {
        vl = section<M> (l, l, i, vl);
        vr = section<M> (r, r, i, vr);
    }
    xl = (float) vl;
    xr = (float) vr;
}

float cascadePlain (Bank& b, float x) noexcept
{
    return cascadeOne<PlainMath> (b, x);
}
void cascadePairPlain (Bank& l, Bank& r, float& xl, float& xr) noexcept
{
    cascadeTwo<PlainMath> (l, r, xl, xr);
}

#ifdef TESSALY_X86_64
__attribute__ ((target ("fma"))) float cascadeFma (Bank& b, float x) noexcept
{
    return cascadeOne<FusedMath> (b, x);
}
__attribute__ ((target ("fma"))) void cascadePairFma (Bank& l, Bank& r, float& xl, float& xr) noexcept
{
    cascadeTwo<FusedMath> (l, r, xl, xr);
}

// Both channels in the two lanes of one register, for a pair whose sections carry the same
// coefficients (the left bank's): the operations of section() in each lane, with MADD (p, q, r) =
// p * q + r and NMADD (p, q, r) = r - p * q. (A macro, not a template: the FMA intrinsics may only be
// inlined into a function built for FMA.)
#define TESSALY_SHARED_PAIR_CASCADE(MADD, NMADD)                                                                       \
    __m128d v = _mm_cvtps_pd (_mm_unpacklo_ps (_mm_set_ss (xl), _mm_set_ss (xr))); /* lane 0 left, lane 1 right */     \
    double* lz1 = l.z1.data();                                                                                         \
    double* lz2 = l.z2.data();                                                                                         \
    double* rz1 = r.z1.data();                                                                                         \
    double* rz2 = r.z2.data();                                                                                         \
    for (int k = 0; k < Bank::numSections; ++k)                                                                        \
    {                                                                                                                  \
        const auto i = (std::size_t) k;                                                                                \
        const __m128d z1 = _mm_loadh_pd (_mm_load_sd (lz1 + k), rz1 + k);                                              \
        const __m128d z2 = _mm_loadh_pd (_mm_load_sd (lz2 + k), rz2 + k);                                              \
        const __m128d y = MADD (_mm_set1_pd (l.b0[i]), v, z1);                                                         \
        const __m128d n1 = NMADD (_mm_set1_pd (l.a1[i]), y, MADD (_mm_set1_pd (l.b1[i]), v, z2));                      \
        const __m128d n2 = NMADD (_mm_set1_pd (l.a2[i]), y, _mm_mul_pd (_mm_set1_pd (l.b2[i]), v));                    \
        _mm_storel_pd (lz1 + k, n1);                                                                                   \
        _mm_storeh_pd (rz1 + k, n1);                                                                                   \
        _mm_storel_pd (lz2 + k, n2);                                                                                   \
        _mm_storeh_pd (rz2 + k, n2);                                                                                   \
        v = y;                                                                                                         \
    }                                                                                                                  \
    const __m128 out = _mm_cvtpd_ps (v);                                                                               \
    xl = _mm_cvtss_f32 (out);                                                                                          \
    xr = _mm_cvtss_f32 (_mm_shuffle_ps (out, out, 1));

#define TESSALY_MADD_PLAIN(p, q, r) _mm_add_pd (_mm_mul_pd (p, q), r)
#define TESSALY_NMADD_PLAIN(p, q, r) _mm_sub_pd (r, _mm_mul_pd (p, q))

void cascadePairSharedPlain (Bank& l, Bank& r, float& xl, float& xr) noexcept
{
    TESSALY_SHARED_PAIR_CASCADE (TESSALY_MADD_PLAIN, TESSALY_NMADD_PLAIN)
}

__attribute__ ((target ("fma"))) void cascadePairSharedFma (Bank& l, Bank& r, float& xl, float& xr) noexcept
{
    TESSALY_SHARED_PAIR_CASCADE (_mm_fmadd_pd, _mm_fnmadd_pd)
}

#undef TESSALY_MADD_PLAIN
#undef TESSALY_NMADD_PLAIN
#undef TESSALY_SHARED_PAIR_CASCADE
#endif

float cascade (Bank& b, float x) noexcept
{
#ifdef TESSALY_X86_64
    if (CpuFeatures::hasFma)
        return cascadeFma (b, x);
#endif
    return cascadePlain (b, x);
}

void cascadePair (Bank& l, Bank& r, float& xl, float& xr) noexcept
{
#ifdef TESSALY_X86_64
    if (CpuFeatures::hasFma)
        return cascadePairFma (l, r, xl, xr);
#endif
    cascadePairPlain (l, r, xl, xr);
}

/** A pair whose banks carry the same coefficients, both channels run on the left's. */
void cascadePairShared (Bank& l, Bank& r, float& xl, float& xr) noexcept
{
#ifdef TESSALY_X86_64
    if (CpuFeatures::hasFma)
        return cascadePairSharedFma (l, r, xl, xr);
    cascadePairSharedPlain (l, r, xl, xr);
#else
    cascadePair (l, r, xl, xr);
#endif
}
} // namespace

float PeakingCascadeFilterBank::runCascade (float x) noexcept
{
    return cascade (*this, x);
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
            cascadePairShared (left, right, xLeft, xRight);
            return;
        }
    }
    else
    {
        left.smoothAndDesign (left.advanceRefresh());
        right.smoothAndDesign (right.advanceRefresh());
    }
    cascadePair (left, right, xLeft, xRight);
}
