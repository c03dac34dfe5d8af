#include "dsp/TonalBandDetector.h"
#include "raster/ErbBank.h"

#include <gtest/gtest.h>

#include <cmath>

TEST (TonalBandDetector, DigitalSilenceKeepsEveryGainAtOne)
{
    TonalBandDetector d;
    d.prepare (48000.0, ErbBank::build());
    for (int i = 0; i < 48000; ++i)
        d.process (0.0f);
    for (float g : d.tonalGain)
        EXPECT_EQ (g, 1.0f);
}

class TonalAtRate : public testing::TestWithParam<double>
{
};

// A steady dominant tone: once the steady condition has held for more than steadyLimit samples the
// band falls to the floor within 5 ms and stays there. After the tone stops its decaying envelope is
// still steady and dominant until it falls below the level threshold; from then on the band is back at
// 1 within 100 ms.
TEST_P (TonalAtRate, SteadyToneIsCutAfterTheLimitAndRecovers)
{
    const double rate = GetParam();
    const auto erb = ErbBank::build();
    TonalBandDetector d;
    d.prepare (rate, erb);
    EXPECT_EQ (d.steadyLimit, (int) (0.2 * rate));
    EXPECT_EQ (d.surgeLimit, (int) (0.05 * rate));

    const int band = 20;
    const double hz = (erb.upperHz[19] + erb.upperHz[20]) / 2.0;
    const int fiveMs = (int) (0.005 * rate) + 1;

    long heldFrom = -1, cutAt = -1;
    const long total = (long) (1.5 * rate);
    for (long n = 0; n < total; ++n)
    {
        d.process ((float) (0.5 * std::sin (2.0 * M_PI * hz * (double) n / rate)));
        const int held = d.steadyCount[band];
        if (held == 1)
            heldFrom = n;
        if (held > d.steadyLimit)
        {
            if (cutAt < 0)
            {
                cutAt = n;
                EXPECT_EQ (n - heldFrom, d.steadyLimit);
            }
            if (n - cutAt >= fiveMs)
                ASSERT_FLOAT_EQ (d.tonalGain[band], 0.2f) << n;
        }
        else if (cutAt < 0)
            ASSERT_EQ (d.tonalGain[band], 1.0f) << n;
    }
    ASSERT_GE (cutAt, 0) << "the tone was never treated as steady";
    EXPECT_FLOAT_EQ (d.tonalGain[band], 0.2f);

    long released = -1;
    for (long n = 0; n < (long) (0.5 * rate); ++n)
    {
        d.process (0.0f);
        if (released < 0 && d.steadyCount[band] == 0 && d.surgeCount[band] == 0)
            released = n;
        if (released >= 0 && n - released == (long) (0.1 * rate) - 2)
            EXPECT_LT (d.tonalGain[band], 1.0f);
        if (released >= 0 && n - released == (long) (0.1 * rate) + 1)
            EXPECT_NEAR (d.tonalGain[band], 1.0f, 1e-3f); // float steps accumulate rounding
    }
    EXPECT_GT (released, 0);
    EXPECT_LT (released, (long) (0.3 * rate));
    EXPECT_EQ (d.tonalGain[band], 1.0f);
}

INSTANTIATE_TEST_SUITE_P (Rates, TonalAtRate, testing::Values (48000.0, 96000.0),
                          [] (const auto& info) { return std::to_string ((int) info.param); });
