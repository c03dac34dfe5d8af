#pragma once

#include "dsp/DotProduct.h"

#include <array>
#include <cstddef>
#include <vector>

/** Brings a 44.1 kHz stream to the 48 kHz analysis rate: a polyphase resampler by 160/147 (exact: 147
    input samples give 160 output samples, so 441 host samples are one 480-sample hop). The prototype
    low-pass (Kaiser window, 20 kHz edge, about 90 dB of stop band) is designed in prepare(); push() only
    multiplies and adds, so it runs on the audio thread.

    Its group delay is 16 input samples (0.36 ms), far inside a hop: the analysis falls that much behind
    the audio it describes, as the decimator's filter already makes it at 96 and 192 kHz. */
class AnalysisResampler
{
public:
    static constexpr int up = 160;
    static constexpr int down = 147;
    static constexpr int tapsPerPhase = 32;

    /** Designs the filter (allocates) and clears the state. */
    void prepare();

    /** Clears history and phase. */
    void reset() noexcept;

    /** Takes one 44.1 kHz sample and hands each 48 kHz sample it completes (none, one or two) to emit. */
    template <typename Emit> void push (float x, Emit&& emit) noexcept
    {
        // The history runs backwards and is written twice, tapsPerPhase apart: the newest tapsPerPhase
        // samples are one run, newest first, starting at historyIndex.
        historyIndex = (historyIndex + tapsPerPhase - 1) % tapsPerPhase;
        history[(std::size_t) historyIndex] = x;
        history[(std::size_t) (historyIndex + tapsPerPhase)] = x;
        const float* newestFirst = history.data() + historyIndex;
        while (phase < up)
        {
            emit (dotProduct (coefficients.data() + (std::size_t) phase * tapsPerPhase, newestFirst, tapsPerPhase));
            phase += down;
        }
        phase -= up;
    }

private:
    std::vector<float> coefficients; ///< [phase][tap], scaled by `up`
    std::array<float, 2 * tapsPerPhase + 1> history{};
    int historyIndex = 0;
    int phase = 0;
};
