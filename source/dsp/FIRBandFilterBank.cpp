/*
 * Designs and runs the low-latency band filter. rebuildCoefficients fills one of the two
 * coefficient sets with per-band windowed-sinc band-passes. rebuildKernel folds the active set
 * with the smoothed gains into one kernel. process() in the header calls rebuildKernel every
 * refreshPeriod samples and convolves the history with that kernel. prepare must run before the
 * sets are designed, and reset zeroes the countdown so the first processed sample rebuilds the
 * kernel.
 */
#include "dsp/FIRBandFilterBank.h"

#include "dsp/CpuFeatures.h"

#include <algorithm>
#ifdef TESSALY_X86_64
#include <immintrin.h>
#endif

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

void FIRBandFilterBank::rebuildCoefficients (const float* edges, int count, int taps, int set, int tailTaps)
{
    // Only the low bit selects the set, so any set index lands on 0 or 1.
    auto& s = sets[(std::size_t) (set & 1)];
    const int d = std::clamp (taps, 1, maxTaps);
    // An even count loses a tap so the filter has a true centre. For example, taps = 256 gives 255
    // taps with the centre at 127.
    const int symmetric = (d & 1) ? d : d - 1;
    const int centre = (symmetric - 1) / 2;
    // A tail applies only when it reaches past the symmetric half. Example: centre 127 and
    // tailTaps 512 give n = 127 + 1 + 512 = 640.
    const bool tail = tailTaps > centre;
    const int n = tail ? std::min (centre + 1 + tailTaps, maxTaps) : symmetric;
    const int bands = std::clamp (count, 0, maxBands);
    s.taps = n;
    s.centre = centre;
    s.bands = bands;
    s.minimumPhase = minimumPhase;

    for (int i = 0; i < bands; ++i)
    {
        // Edges become cycles per sample, so a 1000–1100 Hz band at 48 kHz spans about
        // 0.0208–0.0229.
        const float lo = edges[i] / (float) sampleRate;
        const float hi = edges[i + 1] / (float) sampleRate;
        float* c = s.coefficients[i];
        std::fill (c, c + maxTaps, 0.0f);
        for (int j = 0; j < n; ++j)
        {
            // Each band-pass is the difference of two low-pass sincs. At the centre their limits
            // give 2 * (hi - lo).
            const double t = (double) (j - centre);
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
            double w;
            if (tail)
            {
                // Each half reaches zero one step past its last tap, as a Hann window of that length.
                const double reach = t < 0.0 ? (double) centre + 1.0 : (double) (n - centre);
                w = 0.5 + 0.5 * std::cos (M_PI * t / reach);
            }
            else
            {
                // The Blackman window runs over all n taps and is zero at both ends.
                const double x = n > 1 ? (double) j / (double) (n - 1) : 0.0;
                w = 0.42 - 0.5 * std::cos (2.0 * M_PI * x) + 0.08 * std::cos (4.0 * M_PI * x);
            }
            c[j] = (float) (w * (u - v));
        }
    }
    // Bands past count are zeroed, so a set designed with fewer bands keeps nothing from an
    // earlier design.
    for (int i = bands; i < maxBands; ++i)
        std::fill (s.coefficients[i], s.coefficients[i] + maxTaps, 0.0f);
}

void FIRBandFilterBank::reset() noexcept
{
    history.fill (0.0f);
    historyIndex = 0;
    refreshCountdown = 0;
}

namespace
{
/** kernel[j] = (j == centre) + sum over the listed bands of gain[b] * coefficients[b][j], j < n. */
void foldBandsPortable (float* kernel, const float* const* coefficients, const float* gain, int bands, int n,
                        int centre) noexcept
{
    std::fill (kernel, kernel + n, 0.0f);
    // The unit impulse at the centre makes the kernel a pure delay when no band is listed.
    kernel[centre] = 1.0f;
    for (int b = 0; b < bands; ++b)
    {
        const float g = gain[b];
        const float* c = coefficients[b];
        for (int j = 0; j < n; ++j)
            kernel[j] += g * c[j];
    }
}

#ifdef TESSALY_X86_64
// Thirty-two taps at a time with every band summed in registers: the kernel is written once instead of
// read and written once per band, and four independent sums keep the multiply-adds from waiting on
// each other.
__attribute__ ((target ("avx,fma"))) void foldBandsAvxFma (float* kernel, const float* const* coefficients,
                                                           const float* gain, int bands, int n, int centre) noexcept
{
    int j = 0;
    // Reads stay within each coefficient row because n never exceeds maxTaps.
    for (; j + 32 <= n; j += 32)
    {
        __m256 a0 = _mm256_setzero_ps(), a1 = _mm256_setzero_ps(), a2 = _mm256_setzero_ps(), a3 = _mm256_setzero_ps();
        for (int b = 0; b < bands; ++b)
        {
            const __m256 g = _mm256_set1_ps (gain[b]);
            const float* c = coefficients[b] + j;
            a0 = _mm256_fmadd_ps (g, _mm256_loadu_ps (c), a0);
            a1 = _mm256_fmadd_ps (g, _mm256_loadu_ps (c + 8), a1);
            a2 = _mm256_fmadd_ps (g, _mm256_loadu_ps (c + 16), a2);
            a3 = _mm256_fmadd_ps (g, _mm256_loadu_ps (c + 24), a3);
        }
        // Stores overwrite the kernel outright, so unlike the portable path no prior fill is
        // needed.
        _mm256_storeu_ps (kernel + j, a0);
        _mm256_storeu_ps (kernel + j + 8, a1);
        _mm256_storeu_ps (kernel + j + 16, a2);
        _mm256_storeu_ps (kernel + j + 24, a3);
    }
    for (; j + 8 <= n; j += 8)
    {
        __m256 acc = _mm256_setzero_ps();
        for (int b = 0; b < bands; ++b)
            acc = _mm256_fmadd_ps (_mm256_set1_ps (gain[b]), _mm256_loadu_ps (coefficients[b] + j), acc);
        _mm256_storeu_ps (kernel + j, acc);
    }
    for (; j < n; ++j)
    {
        float acc = 0.0f;
        for (int b = 0; b < bands; ++b)
            acc += gain[b] * coefficients[b][j];
        kernel[j] = acc;
    }
    // The impulse is added last, after every tap has been written.
    kernel[centre] += 1.0f;
}
#endif
} // namespace

void FIRBandFilterBank::rebuildKernel() noexcept
{
    const auto& set = sets[activeSet.load (std::memory_order_relaxed)];
    // Only bands away from unity add to the centre impulse.
    std::array<float, maxBands> gain;
    std::array<const float*, maxBands> coefficients;
    int bands = 0;
    // When all gains are at unity, bands stays 0 and the kernel is just the centre impulse.
    for (int b = 0; b < set.bands; ++b)
    {
        // The offset from unity scales the band's band-pass, so a gain of 0.5 adds -0.5 times the
        // band and halves it.
        const float g = currentGain[(std::size_t) b] - 1.0f;
        if (std::abs (g) < 1e-6f)
            continue;
        gain[(std::size_t) bands] = g;
        coefficients[(std::size_t) bands++] = set.coefficients[b];
    }
#ifdef TESSALY_X86_64
    if (CpuFeatures::hasFma && CpuFeatures::hasAvx)
        return foldBandsAvxFma (kernel.data(), coefficients.data(), gain.data(), bands, set.taps, set.centre);
#endif
    foldBandsPortable (kernel.data(), coefficients.data(), gain.data(), bands, set.taps, set.centre);
}
