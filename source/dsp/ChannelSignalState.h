#pragma once

#include "dsp/FIRBandFilterBank.h"
#include "dsp/LowBandFilterBank.h"
#include "dsp/PeakingCascadeFilterBank.h"

#include <array>
#include <cstddef>
#include <cstdint>

/** Everything the signal path keeps per channel: the frame counter, the band and control gains of
    the last frame update with their smoothing references, the three filter banks and the ring that
    delays the dry signal in low-latency mode.

    Large (the FIR bank holds two sets of 32 x 2048 taps): create it only while preparing.
*/
struct ChannelSignalState
{
    static constexpr int numBands = raster::numBands;
    static constexpr int numControls = PeakingCascadeFilterBank::numSections;
    static constexpr int dryDelaySize = 4096;

    ChannelSignalState()
    {
        bandTarget.fill (1.0f);
        bandSmooth.fill (1.0f);
        binTarget.fill (1.0f);
        binSmooth.fill (1.0f);
        lowBand.prepare (48000.0);
        peaking.targetGain.fill (1.0f);
        peaking.currentGain.fill (1.0f);
        peaking.coefGain.fill (1.0f);
    }

    int32_t frameCount = 0;     ///< 48 kHz samples since the last frame update (channel 0 counts)
    float speechSmooth = 0.0f;  ///< smoothed speech probability
    float midGainSmooth = 0.0f; ///< smoothed mean of the mid-band gains; drives the voice meter
    std::array<float, numBands> bandTarget{};
    std::array<float, numBands> bandSmooth{};
    std::array<float, numControls> binTarget{};
    std::array<float, numControls> binSmooth{};
    LowBandFilterBank lowBand;
    PeakingCascadeFilterBank peaking;
    FIRBandFilterBank fir;
    std::array<float, dryDelaySize> dryDelay{};
    int32_t dryDelayIndex = 0;
};
