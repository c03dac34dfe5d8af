/*
 * Checks the decimator that brings 96 and 192 kHz input down to 48 kHz. It covers which rates get
 * which factor, that push reports an output on one call in each factor, how far tones above 24 kHz
 * are pushed down, and that factor 1 passes samples through untouched.
 */
#include "dsp/AntiAliasDecimator.h"

#include <gtest/gtest.h>

#include <cmath>

TEST (AntiAliasDecimator, RateTestAllowsHalfAHertz)
{
    struct Row
    {
        double rate;
        int factor;
    };
    // Rates within half a hertz of a 48 kHz multiple get their factor, so 48000.4 Hz still maps to
    // 1; 48000.6 Hz and the 44.1 kHz family get 0.
    for (auto r : {Row{48000.0, 1}, Row{48000.4, 1}, Row{48000.6, 0}, Row{96000.0, 2}, Row{192000.0, 4},
                   Row{44100.0, 0}, Row{88200.0, 0}})
        EXPECT_EQ (AntiAliasDecimator::factorForRate (r.rate), r.factor) << r.rate;
}

TEST (AntiAliasDecimator, KeepsOneSampleInFactorAndRemovesContentAbove24kHz)
{
    for (int factor : {2, 4})
    {
        const double rate = 48000.0 * factor;
        AntiAliasDecimator d;
        d.prepare (rate, factor);

        // Each call re-prepares the decimator, so no tone inherits the previous tone's state. It
        // pushes a quarter second at the input rate and takes the peak only from outputs in the
        // second half, after the start-up transient; at factor 2 that is n = 24000 pushes and
        // 12000 outputs.
        auto levelOf = [&] (double hz)
        {
            d.prepare (rate, factor);
            int produced = 0;
            double peak = 0.0;
            const int n = 48000 * factor / 4;
            for (int i = 0; i < n; ++i)
            {
                float y;
                if (d.push ((float) std::sin (2.0 * M_PI * hz * i / rate), y))
                {
                    ++produced;
                    if (i > n / 2)
                        peak = std::max (peak, (double) std::abs (y));
                }
            }
            EXPECT_EQ (produced, n / factor);
            return 20.0 * std::log10 (peak);
        };
        EXPECT_NEAR (levelOf (1000.0), 0.0, 0.1) << factor;
        EXPECT_LT (levelOf (30000.0), -10.0) << factor;
        EXPECT_LT (levelOf (40000.0), -24.0) << factor;
    }
}

TEST (AntiAliasDecimator, At48kHzSamplesPassUnfiltered)
{
    AntiAliasDecimator d;
    d.prepare (48000.0, 1);
    for (float x : {0.25f, -1.0f, 3.0f})
    {
        float y = 0.0f;
        ASSERT_TRUE (d.push (x, y));
        EXPECT_EQ (y, x);
    }
}
