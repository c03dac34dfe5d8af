#pragma once

#include "dsp/DotProduct.h"
#include "dsp/FilterBankFace.h"
#include "dsp/GainSmoothing.h"
#include "raster/Raster.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <cstddef>

/** Low-latency band filter: windowed-sinc band-pass FIR filters, one per band, folded with the smoothed
    band gains into a single kernel = centre impulse + sum over bands of (gain - 1) * taps. At unity it
    is a pure delay of `centre` samples.

    The look-ahead before the centre is the latency; the filters may reach further after it (a tail),
    which costs no latency and sharpens the bands: 127 samples of look-ahead alone blur a band gain
    over about a kilohertz, where the lowest bands are 100 Hz wide.

    Two coefficient sets exist so that one can be designed while the other is in use.
*/
class FIRBandFilterBank
{
public:
    static constexpr int maxBands = raster::numBands;
    static constexpr int maxTaps = 2048;
    static constexpr int historySize = 2048;
    static constexpr int refreshPeriod = 16;

    struct CoefficientSet
    {
        int taps = 128;
        int centre = 64; // the tap of the unit impulse: the set's delay at unity (taps / 2 until designed)
        int bands = 0;
        bool minimumPhase = false;
        float coefficients[maxBands][maxTaps]{};
    };

    /** Smoothing (0.5 ms fall, 15 ms rise), unity gains and a clear history for a rate. The coefficient
        sets are designed by their owner (see FirLayouts), after this. */
    void prepare (double rate);

    /** Designs count bands (at most 32) from count + 1 ascending edges in Hz into one coefficient set:
        windowed-sinc band-passes centred on (taps - 1) / 2 for an odd tap count of at most 2048.
        Without a tail (tailTaps <= that centre) the filters are linear-phase under a Blackman window;
        with one they run tailTaps past the centre under a window of two Hann halves, one rising over
        the look-ahead and one falling over the tail (at most 2048 taps in all). */
    void rebuildCoefficients (const float* edges, int count, int taps, int set, int tailTaps = 0);

    /** Clears the input history and schedules a kernel rebuild at the next sample. Tap counts up to
        2048 are convolved directly. */
    void reset() noexcept;

    /** Rebuilds the kernel from the current gains and the active set. */
    void rebuildKernel() noexcept;

    /** Band gain targets 0..count-1 of the active set's bands, limited to 0.0025..1 (-52 dB at most). */
    void setTargets (const float* gains, int count) noexcept
    {
        const int n = std::min (count, sets[(std::size_t) activeSet.load (std::memory_order_relaxed)].bands);
        for (int k = 0; k < n; ++k)
            targetGain[(std::size_t) k] = std::clamp (gains[k], 0.0025f, 1.0f);
    }

    /** One output sample; a non-finite or implausibly large result (|y| > 100) becomes 0. */
    inline float process (float x) noexcept
    {
        const auto& set = sets[(std::size_t) activeSet.load (std::memory_order_relaxed)];
        GainSmoothing::stepAll (currentGain.data(), targetGain.data(), set.bands, fallCoef, riseCoef);

        if (refreshCountdown-- <= 1)
        {
            rebuildKernel();
            refreshCountdown = refreshPeriod;
        }

        // The history runs backwards and is written twice, historySize apart, so the newest n samples
        // are always one contiguous run, newest first, starting at historyIndex: the kernel meets them
        // in memory order.
        historyIndex = (historyIndex - 1) & (historySize - 1);
        history[(std::size_t) historyIndex] = x;
        history[(std::size_t) (historyIndex + historySize)] = x;
        const float y = dotProduct (kernel.data(), history.data() + historyIndex, set.taps);

        if (!std::isfinite (y) || std::abs (y) > 100.0f)
            return 0.0f;
        return y;
    }

    /** Tap count of the active set. */
    int activeTaps() const noexcept { return sets[(std::size_t) activeSet.load()].taps; }

    /** Delay of the active set at unity gains, in samples. */
    int activeCentre() const noexcept { return sets[(std::size_t) activeSet.load()].centre; }

    double sampleRate = 48000.0;
    std::array<CoefficientSet, 2> sets{};
    std::atomic<int> activeSet{0};
    std::array<float, 2 * maxTaps> kernel{};
    std::array<float, 2 * historySize> history{};
    int historyIndex = 0;
    int refreshCountdown = 0;
    bool minimumPhase = false;
    std::array<float, maxBands> targetGain{};
    std::array<float, maxBands> currentGain{};
    float fallCoef = 0.0f;
    float riseCoef = 0.0f;
};

static_assert (hasFilterBankFace<FIRBandFilterBank>::value);
