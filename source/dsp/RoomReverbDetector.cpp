/*
 * Per frame, update() sums each tracked band's bins into a dB level and moves that band's noise
 * floor. It then checks a three-frame ring of past levels for sharp falls and updates a running
 * share of falls that reverberance() maps onto 0..1.
 */
#include "dsp/RoomReverbDetector.h"

#include <algorithm>
#include <cmath>

void RoomReverbDetector::reset() noexcept
{
    floorDb.fill (0.0f);
    for (auto& frame : pastDb)
        frame.fill (0.0f);
    framesSeen = 0;
    pastIndex = 0;
    share = 0.0f;
}

void RoomReverbDetector::update (const float* inPower, const ErbBank& erb) noexcept
{
    std::array<float, numTracked> levelDb;
    for (int i = 0; i < numTracked; ++i)
    {
        const int band = firstBand + i;
        const int start = erb.start[(std::size_t) band];
        double sum = 0.0;
        for (int j = start; j < start + erb.width[(std::size_t) band]; ++j)
            sum += (double) inPower[j];
        // The negated test also takes NaN to the bottom of the range.
        levelDb[(std::size_t) i] = !(sum > 1e-12) ? -120.0f : (float) (10.0 * std::log10 (std::min (sum, 1e12)));
    }

    // The first frame seeds every floor at its band's current level.
    if (framesSeen == 0)
        floorDb = levelDb;
    int chances = 0, falls = 0;
    for (int i = 0; i < numTracked; ++i)
    {
        const float level = levelDb[(std::size_t) i];
        float& floor = floorDb[(std::size_t) i];
        // Falls quickly to the quiet between words, rises slowly through long sounds.
        floor += (level - floor) * (level < floor ? 0.3f : 0.01f);
        bool chance = false, fell = false;
        // Only frames already seen are read, so ring entries still zeroed by reset() are not taken
        // as history.
        for (int f = 0; f < std::min (framesSeen, fallFrames); ++f)
        {
            const float before = pastDb[(std::size_t) f][(std::size_t) i];
            if (before - floor >= chanceDb)
            {
                chance = true;
                fell = fell || before - level >= fallDb;
            }
        }
        chances += chance ? 1 : 0;
        falls += fell ? 1 : 0;
    }
    if (chances > 0)
        share += ((float) falls / (float) chances - share) / averageChances;

    pastDb[(std::size_t) pastIndex] = levelDb;
    pastIndex = (pastIndex + 1) % fallFrames;
    framesSeen = std::min (framesSeen + 1, fallFrames);
}

float RoomReverbDetector::reverberance() const noexcept
{
    // share starts at 0, so the result is 1 until falls are seen; a share of 0.013 gives (0.020 −
    // 0.013) / 0.014 = 0.5.
    return std::clamp ((dryShare - share) / (dryShare - reverberantShare), 0.0f, 1.0f);
}
