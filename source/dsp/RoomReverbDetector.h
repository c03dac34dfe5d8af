#pragma once

#include "raster/ErbBank.h"

#include <array>

/** Tells whether the input comes from a reverberant room or is dry, from how fast sound can fall.

    In a room, a band's level after a sound stops follows the room's decay: with a reverberation time
    of 0.3 s or more it cannot drop 20 dB within three frames (30 ms). Dry speech does so at the end of
    most words and many syllables. So, over the bands from 400 Hz to 11 kHz, every frame counts the
    bands where such a fall could be seen (one of the last three frames stood 30 dB above the band's
    noise floor) and those where it happened; the share of falls, averaged over about two seconds of
    such chances, says how dry the input is. Noise and pauses give no chances and leave the estimate
    where it is.

    The spectral dereverberation scales its depth by reverberance(): a dry voice keeps its syllable
    ends and the quiet bins between its harmonics, which the tail rule would otherwise cut as if they
    were a tail. Until the input has shown itself dry, the estimate is "reverberant", so a room is
    treated from the first word. Per-frame work only; no allocation. */
class RoomReverbDetector
{
public:
    static constexpr int firstBand = 4; ///< 400 Hz
    static constexpr int endBand = 27;  ///< up to 11.45 kHz
    static constexpr float fallDb = 20.0f;
    static constexpr float chanceDb = 30.0f; ///< above the band's noise floor
    static constexpr int fallFrames = 3;
    static constexpr float averageChances = 200.0f;
    /** Shares of falls at or below which the input counts as fully reverberant, at or above which as
        dry. Rooms of 0.3–1 s measured up to 0.004 (0.013 in 10 dB of noise); dry speech 0.02–0.07 when
        clean and mostly above 0.013 down to 0 dB SNR. */
    static constexpr float reverberantShare = 0.006f;
    static constexpr float dryShare = 0.020f;

    void reset() noexcept;

    /** One analysis frame: the 481 input bin powers and the band layout. */
    void update (const float* inPower, const ErbBank& erb) noexcept;

    /** 1 for a reverberant room (or before any evidence), 0 for dry input. */
    float reverberance() const noexcept;

    float fallShare() const noexcept { return share; }

private:
    static constexpr int numTracked = endBand - firstBand;
    std::array<float, numTracked> floorDb{};
    std::array<std::array<float, numTracked>, fallFrames> pastDb{};
    int framesSeen = 0;
    int pastIndex = 0;
    float share = 0.0f;
};
