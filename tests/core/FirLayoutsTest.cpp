/*
 * Checks FirLayouts::applyLatencyMode on two channel states prepared at 48, 96 and 192 kHz. Turned
 * off, it returns 0 and leaves the dry delay ring untouched. Turned on, it returns 127, puts every
 * channel on the 32-band operating set, and rewinds and zeroes the dry ring; a second call gives
 * the same result. The test also checks that the operating set's centre taps sum to one, and that
 * an empty, null channel list returns 0.
 */
#include "dsp/FirLayouts.h"
#include "dsp/ChannelSignalState.h"
#include "raster/ErbBank.h"

#include <gtest/gtest.h>

#include <memory>

TEST (FirLayouts, LowModeActivatesTheFullBandSetAtEveryRateAndClearsTheDryRing)
{
    const auto erb = ErbBank::build();
    for (double rate : {48000.0, 96000.0, 192000.0})
    {
        auto a = std::make_unique<ChannelSignalState>();
        auto b = std::make_unique<ChannelSignalState>();
        ChannelSignalState* channels[] = {a.get(), b.get()};
        for (auto* c : channels)
        {
            FirLayouts::prepare (c->fir, rate, erb);
            // The dry ring and index are made nonzero so the test can see whether applyLatencyMode
            // clears them.
            c->dryDelay.fill (0.5f);
            c->dryDelayIndex = 17;
        }
        EXPECT_EQ (a->fir.activeTaps(), 127);
        EXPECT_EQ (a->fir.sets[FirLayouts::restingSet].bands, 18);

        EXPECT_EQ (FirLayouts::applyLatencyMode (channels, 2, false), 0);
        EXPECT_EQ (a->dryDelayIndex, 17);

        // Called twice to show that switching on when the operating set is already active gives
        // the same result.
        for (int repeat = 0; repeat < 2; ++repeat)
        {
            EXPECT_EQ (FirLayouts::applyLatencyMode (channels, 2, true), 127) << rate;
            for (auto* c : channels)
            {
                EXPECT_EQ (c->fir.activeSet.load(), FirLayouts::operatingSet);
                EXPECT_EQ (c->fir.sets[FirLayouts::operatingSet].bands, 32);
                // The operating set has 127 look-ahead taps, one centre tap and operatingTailTaps
                // of tail.
                EXPECT_EQ (c->fir.activeTaps(), 127 + 1 + FirLayouts::operatingTailTaps);
                EXPECT_EQ (c->dryDelayIndex, 0);
                EXPECT_EQ (c->dryDelay[100], 0.0f);
            }
        }

        // The last band ends at half the rate: its taps sum (DC gain) to ~0 and the whole set is the
        // centre impulse.
        const auto& set = a->fir.sets[FirLayouts::operatingSet];
        double centre = 0.0;
        for (int band = 0; band < 32; ++band)
            centre += set.coefficients[band][127];
        EXPECT_NEAR (centre, 1.0, 1e-6);
    }
    // With no channels there is nothing to switch, and the result is 0.
    EXPECT_EQ (FirLayouts::applyLatencyMode (nullptr, 0, true), 0);
}
