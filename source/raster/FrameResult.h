#pragma once

#include "raster/Raster.h"

#include <array>
#include <cstdint>

/** The per-hop record the inference worker publishes for the audio thread: the only data that flows from
    the network to the signal path. */
struct FrameResult
{
    static constexpr int numBands = raster::numBands;
    static constexpr int numBins = raster::numBins;
    static constexpr int numDfBins = raster::numFineBins;

    std::array<float, numBands> bandGain{};        ///< linear gain per ERB band, 1 = unchanged
    std::array<float, numBins> inPower{};          ///< |X_A[k]|^2 of the hop, bins 0 to 480
    std::array<float, numDfBins> outPower{};       ///< power of the enhanced spectrum, bins 0 to 255
    std::array<float, numDfBins> inPowerAligned{}; ///< input power of the frame outPower belongs to
    float vad = 0.3f;                              ///< voice activity in [0, 1]
    float gainFloor = 0.5f;                        ///< 0.5 until the first engine-path hop, then 0
    uint8_t dfActive = 0;                          ///< 1 when the hop ran the engine path
    uint8_t silent = 0;                            ///< 1 when the hop was classed silent
    float peak = 0.0f;                             ///< peak |x| of the hop as received
    int32_t sequence = 0;                          ///< previous newest record's sequence + 1

    /** The record published before the worker has run: unity gains, no spectra. */
    static FrameResult initial() noexcept
    {
        FrameResult r;
        r.bandGain.fill (1.0f);
        return r;
    }
};
