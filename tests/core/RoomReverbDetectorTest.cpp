#include "dsp/RoomReverbDetector.h"
#include "raster/ErbBank.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <functional>
#include <limits>

namespace
{
using Spectrum = std::array<float, ErbBank::numBins>;

/** Feeds frames whose every bin has the power levelDb (frame) returns. */
float reverberanceAfter (int frames, const std::function<float (int)>& levelDb)
{
    const auto erb = ErbBank::build();
    RoomReverbDetector d;
    d.reset();
    Spectrum s;
    for (int t = 0; t < frames; ++t)
    {
        s.fill (std::pow (10.0f, levelDb (t) / 10.0f));
        d.update (s.data(), erb);
    }
    return d.reverberance();
}

/** Syllables of 150 ms at 0 dB over a -60 dB floor, 100 ms apart, ending in the given fall per frame. */
float syllables (int t, float fallPerFrameDb)
{
    const int phase = t % 25;
    if (phase < 15)
        return 0.0f;
    return std::max (-60.0f, -fallPerFrameDb * (float) (phase - 14));
}
} // namespace

// Dry speech stops within a frame or two; in a room of 0.3 s the level falls 2 dB per 10 ms frame.
TEST (RoomReverbDetector, TellsDrySyllableEndsFromARoomsDecay)
{
    const struct
    {
        const char* name;
        std::function<float (int)> levelDb;
        float atLeast, atMost;
    } cases[] = {
        {"dry: each syllable stops at once", [] (int t) { return syllables (t, 60.0f); }, 0.0f, 0.0f},
        {"dry: 15 dB per frame", [] (int t) { return syllables (t, 15.0f); }, 0.0f, 0.0f},
        {"room of 0.3 s", [] (int t) { return syllables (t, 2.0f); }, 1.0f, 1.0f},
        {"room of 1 s", [] (int t) { return syllables (t, 0.6f); }, 1.0f, 1.0f},
        {"steady noise, no falls to see", [] (int t) { return -30.0f + (float) (t % 3); }, 1.0f, 1.0f},
        {"digital silence", [] (int) { return -300.0f; }, 1.0f, 1.0f},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const float r = reverberanceAfter (600, c.levelDb);
        EXPECT_GE (r, c.atLeast);
        EXPECT_LE (r, c.atMost);
    }
}

// Until the input has shown enough dry endings, it is treated as a room; pauses keep what was learnt.
TEST (RoomReverbDetector, StartsReverberantAndPausesKeepTheEstimate)
{
    EXPECT_EQ (reverberanceAfter (1, [] (int) { return 0.0f; }), 1.0f);
    EXPECT_GT (reverberanceAfter (30, [] (int t) { return syllables (t, 60.0f); }), 0.5f);
    const float afterPause = reverberanceAfter (1600, [] (int t) { return t < 600 ? syllables (t, 60.0f) : -60.0f; });
    EXPECT_EQ (afterPause, 0.0f);
}

TEST (RoomReverbDetector, OddPowersKeepItInRange)
{
    const auto erb = ErbBank::build();
    RoomReverbDetector d;
    d.reset();
    Spectrum s;
    const float odd[] = {std::numeric_limits<float>::quiet_NaN(),
                         std::numeric_limits<float>::infinity(),
                         std::numeric_limits<float>::max(),
                         -1.0f,
                         0.0f,
                         1e-30f,
                         1.0f};
    for (int t = 0; t < 700; ++t)
    {
        s.fill (odd[t % 7]);
        d.update (s.data(), erb);
        ASSERT_TRUE (std::isfinite (d.fallShare()));
        ASSERT_GE (d.reverberance(), 0.0f);
        ASSERT_LE (d.reverberance(), 1.0f);
    }
}
