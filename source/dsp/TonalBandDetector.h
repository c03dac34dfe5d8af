#pragma once

#include "raster/Raster.h"

#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>

struct ErbBank;

/** Finds tonal resonances in the mono sum, per ERB band: a band falls towards 0.2 while it carries a
    steady component far above the average band, or surges far above its own long-term level while
    its neighbours do not. Runs once per host sample.

    All per-band state is kept as arrays (structure of arrays) so that every step of the per-sample
    update is one loop over the 32 bands that the compiler vectorises.
*/
class TonalBandDetector
{
public:
    static constexpr int numBands = raster::numBands;

    /** Designs the 32 band-pass sections (0 dB peak, RBJ cookbook) from the ERB upper edges and resets
        every envelope, counter and gain. */
    void prepare (double rate, const ErbBank& erb);

    /** One mono sample. */
    void process (float x) noexcept;

    /** The band-pass sections, transposed direct form II. */
    struct AnalysisBank
    {
        alignas (32) std::array<float, numBands> b0{}, b1{}, b2{}, a1{}, a2{}, z1{}, z2{};
    };

    AnalysisBank analysisBand;
    alignas (32) std::array<float, numBands> fastEnv{};
    alignas (32) std::array<float, numBands> slowEnv{};
    alignas (32) std::array<float, numBands> prevFastEnv{};
    alignas (32) std::array<float, numBands> envFlux{};
    alignas (32) std::array<int32_t, numBands> surgeCount{};
    alignas (32) std::array<int32_t, numBands> steadyCount{};
    alignas (32) std::array<float, numBands> tonalGain{};
    float attackCoef = 0, releaseCoef = 0, slowCoef = 0, fluxCoef = 0;
    float tonalFloor = 0.2f;
    float cutStep = 1.0f, recoverStep = 1.0f;
    int32_t surgeLimit = 0, steadyLimit = 0;
};
