/*
 * Designs the FIR bank's two band layouts while preparing and moves channels onto the operating
 * layout for the low-latency path. prepare designs the resting set, then the operating set, then
 * activates the resting set and builds its kernel; applyLatencyMode only swaps the active set and
 * clears state.
 */
#include "dsp/FirLayouts.h"

#include "dsp/ChannelSignalState.h"
#include "raster/ErbBank.h"

#include <algorithm>
#include <array>
#include <cmath>

namespace FirLayouts
{
void prepare (FIRBandFilterBank& fir, double rate, const ErbBank& erb)
{
    fir.prepare (rate);

    std::array<float, 19> resting{};
    // Edges are 500 * 44^(i/18): i = 0 gives 500 Hz and i = 18 gives 22 kHz.
    for (int i = 0; i <= 18; ++i)
        resting[(std::size_t) i] = (float) (500.0 * std::pow (44.0, i / 18.0));
    fir.rebuildCoefficients (resting.data(), 18, 128, restingSet);

    std::array<float, 33> fullBand{};
    // Entry 0 stays 0 Hz, so the first band starts at DC.
    for (int k = 0; k < 31; ++k)
        fullBand[(std::size_t) k + 1] = erb.upperHz[(std::size_t) k];
    // The rate is rounded to whole hertz and then halved: 44100.4 gives 22050.
    fullBand[32] = (float) ((double) (int) (rate + 0.5) * 0.5);
    fir.rebuildCoefficients (fullBand.data(), 32, operatingTapsRequested, operatingSet, operatingTailTaps);

    fir.activeSet.store (restingSet);
    fir.rebuildKernel();
}

int applyLatencyMode (ChannelSignalState* const* channels, int numChannels, bool low) noexcept
{
    // When not low, no channel is touched.
    if (!low || numChannels <= 0)
        return 0;
    for (int c = 0; c < numChannels; ++c)
    {
        auto& ch = *channels[c];
        ch.fir.activeSet.exchange (operatingSet);
        ch.fir.reset();
        ch.fir.rebuildKernel();
        // The dry ring is cleared so stale samples do not mix with the newly aligned output.
        ch.dryDelay.fill (0.0f);
        ch.dryDelayIndex = 0;
    }
    // Clamped so the delay fits in the dry ring.
    return std::clamp (channels[0]->fir.activeCentre(), 0, ChannelSignalState::dryDelaySize - 1);
}
} // namespace FirLayouts
