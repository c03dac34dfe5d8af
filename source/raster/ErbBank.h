#pragma once

#include "raster/Raster.h"

#include <array>
#include <cstdint>

/** The 32 ERB bands over the 481 bins of the 48 kHz, 960-point analysis (bins 50 Hz apart).

    The same bands describe the network's published gains and the audio thread's filter banks, so every
    instance is built by build() and never changes.
*/
struct ErbBank
{
    static constexpr int numBands = raster::numBands;
    static constexpr int numBins = raster::numBins;
    static constexpr float binHz = raster::binHz;

    std::array<int32_t, numBands> width{}; ///< bins per band
    std::array<int32_t, numBands> start{}; ///< first bin of each band
    int32_t end = 0;                       ///< total bins (481)
    std::array<float, numBands> upperHz{}; ///< upper edge of each band in Hz

    /** Band edges equally spaced on the ERB scale, each band at least 2 bins wide. */
    static ErbBank build();

    /** The largest band b with start[b] <= bin. */
    int bandOfBin (int bin) const noexcept;
};
