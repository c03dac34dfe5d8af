/*
 * Computes the dot product behind each FIR tap sum. dotProduct picks the AVX/FMA path when the CPU
 * reports both features, and otherwise the portable loop. Both keep several independent partial
 * sums and add them in a fixed order, so one machine always gives the same bits for the same
 * input.
 */
#include "dsp/DotProduct.h"

#include "dsp/CpuFeatures.h"

#ifdef TESSALY_X86_64
#include <immintrin.h>
#endif

namespace
{
float dotPortable (const float* a, const float* b, int n) noexcept
{
    // Eight accumulators, one per lane, so the compiler can keep the adds independent or vectorise
    // them.
    float s[8] = {};
    int i = 0;
    for (; i + 8 <= n; i += 8)
        for (int j = 0; j < 8; ++j)
            s[j] += a[i + j] * b[i + j];
    // Fewer than eight leftovers all go into lane 0.
    for (; i < n; ++i)
        s[0] += a[i] * b[i];
    // The pairwise order matches the AVX reduction's lane pairing (lane i with i + 4, then
    // halves).
    return ((s[0] + s[4]) + (s[1] + s[5])) + ((s[2] + s[6]) + (s[3] + s[7]));
}

#ifdef TESSALY_X86_64
__attribute__ ((target ("avx,fma"))) float dotAvxFma (const float* a, const float* b, int n) noexcept
{
    // Four registers of eight partial sums, so that consecutive multiply-adds do not wait on each other.
    __m256 s0 = _mm256_setzero_ps(), s1 = _mm256_setzero_ps(), s2 = _mm256_setzero_ps(), s3 = _mm256_setzero_ps();
    int i = 0;
    // Example n = 255: seven 32-wide blocks cover 224 taps, the next loop three 8-wide steps up to
    // 248, and the scalar loop the last 7.
    for (; i + 32 <= n; i += 32)
    {
        s0 = _mm256_fmadd_ps (_mm256_loadu_ps (a + i), _mm256_loadu_ps (b + i), s0);
        s1 = _mm256_fmadd_ps (_mm256_loadu_ps (a + i + 8), _mm256_loadu_ps (b + i + 8), s1);
        s2 = _mm256_fmadd_ps (_mm256_loadu_ps (a + i + 16), _mm256_loadu_ps (b + i + 16), s2);
        s3 = _mm256_fmadd_ps (_mm256_loadu_ps (a + i + 24), _mm256_loadu_ps (b + i + 24), s3);
    }
    for (; i + 8 <= n; i += 8)
        s0 = _mm256_fmadd_ps (_mm256_loadu_ps (a + i), _mm256_loadu_ps (b + i), s0);
    s0 = _mm256_add_ps (s0, s2);
    s1 = _mm256_add_ps (s1, s3);
    s0 = _mm256_add_ps (s0, s1);
    // Folds the upper 128 bits onto the lower, then the upper pair onto the lower pair, then lane
    // 1 onto lane 0.
    __m128 h = _mm_add_ps (_mm256_castps256_ps128 (s0), _mm256_extractf128_ps (s0, 1));
    h = _mm_add_ps (h, _mm_movehl_ps (h, h));
    h = _mm_add_ss (h, _mm_shuffle_ps (h, h, 1));
    float sum = _mm_cvtss_f32 (h);
    for (; i < n; ++i)
        sum += a[i] * b[i];
    return sum;
}
#endif
} // namespace

float dotProduct (const float* a, const float* b, int n) noexcept
{
#ifdef TESSALY_X86_64
    if (CpuFeatures::hasFma && CpuFeatures::hasAvx)
        return dotAvxFma (a, b, n);
#endif
    return dotPortable (a, b, n);
}
