/*
 * Builds per-rate tables of each control section's dB response at eight anchor cuts, then finds
 * section cuts by a damped fixed-point iteration on those tables. prepare() fetches the shared
 * tables and resets the state. begin() turns control gains into dB targets, decides whether a
 * solve is needed and sets the breadth weights. Each iterate() sums interpolated section responses
 * at three points per control, compares them with the targets and moves every section a quarter of
 * its error. applySolution() smooths the result into linear section gains, and the summing and
 * dB/power conversions switch to AVX or AVX2 code when the CPU has it.
 */
#include "dsp/PeakingSolver.h"

#include "dsp/CpuFeatures.h"

#include <algorithm>
#include <cmath>
#include <complex>
#include <map>
#include <mutex>
#ifdef TESSALY_X86_64
#include <immintrin.h>
#endif

// Gives the in-class constant array a definition, since it is indexed at run time below.
constexpr float PeakingSolver::kAnchDb[];

std::shared_ptr<const PeakingSolver::Tables> PeakingSolver::acquireTables (double rate, const PeakingLayout& layout)
{
    // The cache holds only weak references: tables live while some solver holds them, and an
    // expired entry fails lock() and is rebuilt and overwritten below.
    static std::mutex cacheLock;
    static std::map<int, std::weak_ptr<const Tables>> cache;

    // Rates are keyed to the nearest whole hertz, so 44100.4 and 44099.6 share one table set; the
    // layout is not part of the key, so the first layout seen for a rate decides its tables.
    const int key = (int) (rate + 0.5);
    // The lock is held through the whole build, so concurrent first callers for a rate wait rather
    // than build twice.
    std::lock_guard<std::mutex> lock (cacheLock);
    if (auto it = cache.find (key); it != cache.end())
        if (auto existing = it->second.lock())
            return existing;

    auto t = std::make_shared<Tables>();
    t->response.assign ((std::size_t) numAnchors * numControls * SOLVE_PTS, 0.0f);
    // Ranges start empty (first SOLVE_PTS, end 0) so the min/max updates can only widen them; a
    // section that never passes its threshold keeps an empty range and its loops do nothing.
    t->firstPoint.assign (numControls, SOLVE_PTS);
    t->endPoint.assign (numControls, 0);
    t->spanFirst.assign ((std::size_t) numAnchors * numControls, SOLVE_PTS);
    t->spanEnd.assign ((std::size_t) numAnchors * numControls, 0);

    for (int k = 0; k < numControls; ++k)
    {
        const float c = layout.centreHz[(std::size_t) k];
        // Cell edges lie halfway between neighbouring centres (centres 100 and 150 Hz give an edge
        // at 125 Hz); the two end controls take 25 Hz on their open side.
        const float lo = k == 0 ? c - 25.0f : (layout.centreHz[(std::size_t) k - 1] + c) / 2.0f;
        const float hi = k == numControls - 1 ? c + 25.0f : (c + layout.centreHz[(std::size_t) k + 1]) / 2.0f;
        // The 0.001 Hz inset keeps each edge point inside its own cell, apart from the neighbour's
        // point at the same boundary.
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
        // Anchor cut in dB to linear gain, e.g. −6 dB gives about 0.501.
        const float gain = std::pow (10.0f, kAnchDb[a] / 20.0f);
        for (int k = 0; k < numControls; ++k)
        {
            float b0, b1, b2, a1, a2;
            layout.sections[(std::size_t) k].coeffsFor (gain, b0, b1, b2, a1, a2);
            float* out = t->response.data() + ((std::size_t) a * numControls + (std::size_t) k) * SOLVE_PTS;
            for (int p = 0; p < SOLVE_PTS; ++p)
            {
                // The response is 10 log10 of |N|²/|D|². The denominator floor and the added 1e-24
                // keep the log finite when either part vanishes.
                const auto num = (double) b0 + (double) b1 * z1[(std::size_t) p] + (double) b2 * z2[(std::size_t) p];
                const auto den = 1.0 + (double) a1 * z1[(std::size_t) p] + (double) a2 * z2[(std::size_t) p];
                const double n = std::norm (num);
                const double d = std::max (std::norm (den), 1e-24);
                const float db = (float) (10.0 * std::log10 (n / d + 1e-24));
                out[p] = db;
                // Reach is measured only at the deepest anchor, −72 dB, and the per-anchor spans
                // below search only inside it.
                if (a == numAnchors - 1 && std::abs (db) > 0.05f)
                {
                    t->firstPoint[(std::size_t) k] = std::min (t->firstPoint[(std::size_t) k], p);
                    t->endPoint[(std::size_t) k] = std::max (t->endPoint[(std::size_t) k], p + 1);
                }
            }
        }
    }

    for (int a = 0; a < numAnchors; ++a)
        for (int k = 0; k < numControls; ++k)
        {
            const auto i = (std::size_t) (a * numControls + k);
            const float* r = t->row (a, k);
            for (int p = t->firstPoint[(std::size_t) k]; p < t->endPoint[(std::size_t) k]; ++p)
                if (std::abs (r[p]) > spanThresholdDb)
                {
                    t->spanFirst[i] = std::min (t->spanFirst[i], p);
                    t->spanEnd[i] = std::max (t->spanEnd[i], p + 1);
                }
        }

    // Stored as const so no holder can change tables that other solvers share.
    std::shared_ptr<const Tables> result = std::move (t);
    cache[key] = result;
    return result;
}

void PeakingSolver::prepare (double rate, const PeakingLayout& layout)
{
    // 1e9 marks "no target yet": begin() reads it as the first solve, and no real target lies
    // within 0.25 dB of it, so that solve is never skipped.
    lastTargetDb.fill (1e9f);
    solutionDb.fill (0.0f);
    appliedDb.fill (0.0f);
    breadthWeight.fill (1.0f);
    solveResponse.fill (0.0f);
    lastResidual = 0.0f;
    lastStep = 0.0f;

    tables = acquireTables (rate, layout);
    // With tablesReady false, begin() and applySolution() return without doing anything.
    tablesReady = tables != nullptr;
}

void PeakingSolver::copyStateFrom (const PeakingSolver& other) noexcept
{
    // Tables and solveResponse are not taken over; every iterate() rebuilds solveResponse from
    // zero.
    lastTargetDb = other.lastTargetDb;
    solutionDb = other.solutionDb;
    appliedDb = other.appliedDb;
    breadthWeight = other.breadthWeight;
    lastResidual = other.lastResidual;
    lastStep = other.lastStep;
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
    // Linear blend in dB of two anchor rows, with weight f on the second, deeper one.
    const float keep = 1.0f - f;
    for (int p = from; p < to; ++p)
        sum[p] += keep * r0[p] + f * r1[p];
}

#ifdef TESSALY_X86_64
__attribute__ ((target ("avx"))) void accumulateScaledAvx (float* sum, const float* r, float scale, int from,
                                                           int to) noexcept
{
    const __m256 s = _mm256_set1_ps (scale);
    int p = from;
    // Eight points per pass with unaligned loads; the scalar tail takes the remaining 0–7 points,
    // and a range with from ≥ to adds nothing.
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
#ifdef TESSALY_X86_64
    // The CPU check runs on every call; only the AVX functions are compiled for AVX, so the rest
    // of the file does not need it.
    if (CpuFeatures::hasAvx)
        return accumulateScaledAvx (sum, r, scale, from, to);
#endif
    accumulateScaledScalar (sum, r, scale, from, to);
}

void accumulateBlend (float* sum, const float* r0, const float* r1, float f, int from, int to) noexcept
{
#ifdef TESSALY_X86_64
    if (CpuFeatures::hasAvx)
        return accumulateBlendAvx (sum, r0, r1, f, from, to);
#endif
    accumulateBlendScalar (sum, r0, r1, f, from, to);
}

// 10^(dB / 10) for every solve point, and 10 log10 (p) per control: thousands of each per solve. The
// vector forms are Cephes' single-precision exp and log (within about two ulps of the library's), eight
// at a time.
void powerFromDbScalar (const float* db, float* power, int from, int to) noexcept
{
    constexpr float powerPerDb = 0.230258509f; // ln 10 / 10
    for (int p = from; p < to; ++p)
        power[p] = std::exp (db[p] * powerPerDb);
}

void dbFromPowerScalar (const float* power, float* db, int from, int to) noexcept
{
    for (int k = from; k < to; ++k)
        db[k] = 10.0f * std::log10 (power[k]);
}

#ifdef TESSALY_X86_64
__attribute__ ((target ("avx2,fma"))) inline __m256 expAvx2 (__m256 x) noexcept
{
    // The clamp keeps n in the range where (n + 127) << 23 below forms a normal float exponent.
    x = _mm256_max_ps (_mm256_min_ps (x, _mm256_set1_ps (88.0f)), _mm256_set1_ps (-87.0f));
    const __m256 n = _mm256_round_ps (_mm256_mul_ps (x, _mm256_set1_ps (1.44269504088896341f)),
                                      _MM_FROUND_TO_NEAREST_INT | _MM_FROUND_NO_EXC);
    // The two-part subtraction keeps the reduced argument accurate; the polynomial then gives exp
    // of it, and e holds 2^n built straight in the exponent bits.
    x = _mm256_fnmadd_ps (n, _mm256_set1_ps (0.693359375f), x);
    x = _mm256_fnmadd_ps (n, _mm256_set1_ps (-2.12194440e-4f), x);
    __m256 y = _mm256_set1_ps (1.9875691500e-4f);
    y = _mm256_fmadd_ps (y, x, _mm256_set1_ps (1.3981999507e-3f));
    y = _mm256_fmadd_ps (y, x, _mm256_set1_ps (8.3334519073e-3f));
    y = _mm256_fmadd_ps (y, x, _mm256_set1_ps (4.1665795894e-2f));
    y = _mm256_fmadd_ps (y, x, _mm256_set1_ps (1.6666665459e-1f));
    y = _mm256_fmadd_ps (y, x, _mm256_set1_ps (5.0000001201e-1f));
    y = _mm256_fmadd_ps (y, _mm256_mul_ps (x, x), _mm256_add_ps (x, _mm256_set1_ps (1.0f)));
    const __m256i e = _mm256_slli_epi32 (_mm256_add_epi32 (_mm256_cvtps_epi32 (n), _mm256_set1_epi32 (127)), 23);
    return _mm256_mul_ps (y, _mm256_castsi256_ps (e));
}

/** Natural log of positive normal x (the powers here are at least 1e-12). */
__attribute__ ((target ("avx2,fma"))) inline __m256 logAvx2 (__m256 x) noexcept
{
    const __m256i bits = _mm256_castps_si256 (x);
    // Exponent from the raw bits, paired with a mantissa forced into [0.5, 1).
    __m256 e = _mm256_cvtepi32_ps (_mm256_sub_epi32 (_mm256_srli_epi32 (bits, 23), _mm256_set1_epi32 (126)));
    // mantissa in [0.5, 1)
    __m256 m = _mm256_castsi256_ps (
        _mm256_or_si256 (_mm256_and_si256 (bits, _mm256_set1_epi32 (0x007fffff)), _mm256_set1_epi32 (0x3f000000)));
    // Mantissas below √½ are doubled and the exponent lowered by one, so m − 1 falls in about
    // [−0.29, 0.41], where the polynomial is accurate.
    const __m256 small = _mm256_cmp_ps (m, _mm256_set1_ps (0.707106781186547524f), _CMP_LT_OQ);
    e = _mm256_sub_ps (e, _mm256_and_ps (small, _mm256_set1_ps (1.0f)));
    m = _mm256_sub_ps (_mm256_add_ps (m, _mm256_and_ps (small, m)), _mm256_set1_ps (1.0f));
    const __m256 z = _mm256_mul_ps (m, m);
    __m256 y = _mm256_set1_ps (7.0376836292e-2f);
    y = _mm256_fmadd_ps (y, m, _mm256_set1_ps (-1.1514610310e-1f));
    y = _mm256_fmadd_ps (y, m, _mm256_set1_ps (1.1676998740e-1f));
    y = _mm256_fmadd_ps (y, m, _mm256_set1_ps (-1.2420140846e-1f));
    y = _mm256_fmadd_ps (y, m, _mm256_set1_ps (1.4249322787e-1f));
    y = _mm256_fmadd_ps (y, m, _mm256_set1_ps (-1.6668057665e-1f));
    y = _mm256_fmadd_ps (y, m, _mm256_set1_ps (2.0000714765e-1f));
    y = _mm256_fmadd_ps (y, m, _mm256_set1_ps (-2.4999993993e-1f));
    y = _mm256_fmadd_ps (y, m, _mm256_set1_ps (3.3333331174e-1f));
    y = _mm256_mul_ps (_mm256_mul_ps (y, m), z);
    y = _mm256_fmadd_ps (e, _mm256_set1_ps (-2.12194440e-4f), y);
    y = _mm256_fnmadd_ps (z, _mm256_set1_ps (0.5f), y);
    return _mm256_fmadd_ps (e, _mm256_set1_ps (0.693359375f), _mm256_add_ps (m, y));
}

__attribute__ ((target ("avx2,fma"))) void powerFromDbAvx2 (const float* db, float* power, int n) noexcept
{
    const __m256 scale = _mm256_set1_ps (0.230258509f);
    int p = 0;
    for (; p + 8 <= n; p += 8)
        _mm256_storeu_ps (power + p, expAvx2 (_mm256_mul_ps (_mm256_loadu_ps (db + p), scale)));
    powerFromDbScalar (db, power, p, n);
}

__attribute__ ((target ("avx2,fma"))) void dbFromPowerAvx2 (const float* power, float* db, int n) noexcept
{
    const __m256 scale = _mm256_set1_ps (4.34294481903251828f); // 10 / ln 10
    int k = 0;
    for (; k + 8 <= n; k += 8)
        _mm256_storeu_ps (db + k, _mm256_mul_ps (logAvx2 (_mm256_loadu_ps (power + k)), scale));
    dbFromPowerScalar (power, db, k, n);
}
#endif

void powerFromDb (const float* db, float* power, int n) noexcept
{
#ifdef TESSALY_X86_64
    // Needs both AVX2 and FMA, because the helpers use 256-bit integer operations and fused
    // multiply-adds.
    if (CpuFeatures::hasAvx2 && CpuFeatures::hasFma)
        return powerFromDbAvx2 (db, power, n);
#endif
    powerFromDbScalar (db, power, 0, n);
}

void dbFromPower (const float* power, float* db, int n) noexcept
{
#ifdef TESSALY_X86_64
    if (CpuFeatures::hasAvx2 && CpuFeatures::hasFma)
        return dbFromPowerAvx2 (power, db, n);
#endif
    dbFromPowerScalar (power, db, 0, n);
}
} // namespace

void PeakingSolver::solve (const float* controlGains) noexcept
{
    // When begin() says no solve is needed, the last solution stays as it is.
    if (begin (controlGains))
        for (int iter = 0; iter < numIterations; ++iter)
            iterate();
}

bool PeakingSolver::begin (const float* controlGains) noexcept
{
    if (!tablesReady)
        return false;

    std::array<float, numControls> T;
    float moved = 0.0f;
    for (int k = 0; k < numControls; ++k)
    {
        // Gains are clamped so targets lie between about −72 dB (the deepest anchor) and +3.5 dB;
        // a gain of 0.5 gives −6.02 dB.
        T[(std::size_t) k] = 20.0f * std::log10 (std::clamp (controlGains[k], 0.000251f, 1.5f));
        // moved is the largest change of any control since the last targets that were taken.
        moved = std::max (moved, std::abs (T[(std::size_t) k] - lastTargetDb[(std::size_t) k]));
    }
    // Steady targets skip the solve only once the iteration has settled: a cut released to unity
    // otherwise stops part way back and stays partly cut.
    if (moved < 0.25f && lastStep < settledStepDb)
        return false;

    // Reads the 1e9 marker from prepare() before the new targets overwrite it.
    const bool first = lastTargetDb[0] > 1e8f;
    // Targets are stored even when the all-boost case below returns, so the next skip test
    // compares against them.
    lastTargetDb = T;

    // Nothing to cut: the exact solution is every section at 0 dB. The iteration would only get within
    // its dead band of it, leaving released sections a few hundredths of a dB down that add up.
    if (std::all_of (T.begin(), T.end(), [] (float t) { return t >= 0.0f; }))
    {
        solutionDb.fill (0.0f);
        breadthWeight.fill (1.0f);
        lastResidual = lastStep = 0.0f;
        return false;
    }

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
        // The neighbourhood is ±6 controls, cut off at the ends: k = 0 uses 0..6 and k = 260 uses
        // 254..260.
        const int lo = std::max (k, 6) - 6;
        const int hi = std::min (k, 254) + 6;
        float sum = 0.0f;
        for (int j = lo; j <= hi; ++j)
            sum += std::min (T[(std::size_t) j], 0.0f);
        // Example: a −12 dB control with all twelve neighbours at −12 gives sum −156, mean −12 and
        // weight 1; an isolated −12 dB notch among 0 dB gives mean −12/13 and weight about 0.08.
        breadthWeight[(std::size_t) k] = std::clamp (sum / (float) (hi - lo + 1) / t, 0.0f, 1.0f);
    }

    // Only the first solve seeds sections from the targets; later solves start from the previous
    // solution.
    if (first)
        for (int k = 0; k < numControls; ++k)
            solutionDb[(std::size_t) k] = std::min (T[(std::size_t) k], 0.0f);

    return true;
}

void PeakingSolver::iterate() noexcept
{
    const auto& tb = *tables;
    const auto& T = lastTargetDb;
    solveResponse.fill (0.0f);
    for (int k = 0; k < numControls; ++k)
    {
        const float g = solutionDb[(std::size_t) k];
        // Dead band: sections within ±0.05 dB add nothing to the summed response.
        if (g > -0.05f && g < 0.05f)
            continue;
        const int p0 = tb.firstPoint[(std::size_t) k];
        const int p1 = tb.endPoint[(std::size_t) k];
        // A boost scales the −3 dB anchor row linearly by a negative factor: g = 1.5 adds −0.5
        // times that row.
        if (g >= 0.05f)
        {
            accumulateScaled (solveResponse.data(), tb.row (0, k), g / -3.0f, p0, p1);
            continue;
        }
        // Example: g = −9 gives i = 1 and f = (−9 + 6) / (−12 + 6) = 0.5, an even blend of the −6
        // and −12 dB rows; below −60 dB, i = 6 blends the −60 and −72 dB rows.
        const int i = g >= -6.0f    ? 0
                      : g >= -12.0f ? 1
                      : g >= -20.0f ? 2
                      : g >= -30.0f ? 3
                      : g >= -45.0f ? 4
                      : g >= -60.0f ? 5
                                    : 6;
        const float f = std::clamp ((g - kAnchDb[i]) / (kAnchDb[i + 1] - kAnchDb[i]), 0.0f, 1.0f);
        const auto shallow = (std::size_t) (i * numControls + k), deep = shallow + numControls;
        // The union of both anchors' spans covers every point where either row matters; if both
        // are empty, from = SOLVE_PTS and to = 0, so nothing is added.
        const int from = std::min (tb.spanFirst[shallow], tb.spanFirst[deep]);
        const int to = std::max (tb.spanEnd[shallow], tb.spanEnd[deep]);
        accumulateBlend (solveResponse.data(), tb.row (i, k), tb.row (i + 1, k), f, from, to);
    }

    std::array<float, SOLVE_PTS> pointPower;
    // Converted to power so each control's three points are averaged in power, not in dB.
    powerFromDb (solveResponse.data(), pointPower.data(), SOLVE_PTS);
    std::array<float, numControls> averagePower, averageDb;
    for (int k = 0; k < numControls; ++k)
    {
        const float* p = pointPower.data() + 3 * k;
        // The 1e-12 keeps the log argument positive and normal, as logAvx2 requires.
        averagePower[(std::size_t) k] = (p[0] + p[1] + p[2]) / 3.0f + 1e-12f;
    }
    dbFromPower (averagePower.data(), averageDb.data(), numControls);

    float residual = 0.0f, step = 0.0f;
    for (int k = 0; k < numControls; ++k)
    {
        const float* r = solveResponse.data() + 3 * k;
        const float P = averageDb[(std::size_t) k];
        const float w = breadthWeight[(std::size_t) k];
        // The measured level mixes the power average P and the centre point r[1], weighted by
        // breadth.
        const float M = w * P + (1.0f - w) * r[1];
        const float e = T[(std::size_t) k] - M;
        float& g = solutionDb[(std::size_t) k];
        // Each step moves a section a quarter of its error, e.g. g = −10, target −20 and M = −14
        // give e = −6 and next = −11.5; the clamp keeps sections as cuts within the anchor tables'
        // range.
        const float next = std::clamp (g + 0.25f * e, -72.0f, 0.0f);
        // Both step and residual are maxima over all controls; begin() uses lastStep to decide
        // whether the iteration has settled.
        step = std::max (step, std::abs (next - g));
        g = next;
        residual = std::max (residual, std::abs (e));
    }
    lastResidual = residual;
    lastStep = step;
}

void PeakingSolver::applySolution (float* sectionTargets) noexcept
{
    if (!tablesReady)
        return;
    for (int k = 0; k < numControls; ++k)
    {
        const float n = solutionDb[(std::size_t) k];
        float& a = appliedDb[(std::size_t) k];
        float c = 0.6f;
        // A release of more than 6 dB is smoothed faster. From −40 dB to n = 0: c = 0.6 − 0.45·1 =
        // 0.15 and a becomes −6; on the next call n − a = 6, so c = 0.6 and a becomes −3.6. For n
        // ≤ −18, c stays 0.6.
        if (n - a > 6.0f)
            c = 0.6f - 0.45f * std::clamp ((n + 18.0f) / 12.0f, 0.0f, 1.0f);
        a = c * a + (1.0f - c) * n;
        // sectionTargets must hold numControls entries.
        sectionTargets[k] = std::pow (10.0f, a / 20.0f);
    }
}
