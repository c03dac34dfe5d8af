/*
 * Tests the low band filter bank on its own. With equal gains in every band, the output must be
 * exactly the gain times the input at three rates. With the lowest band at zero, the output must
 * match the input minus a first-order bilinear low-pass at the first ERB edge. Gain smoothing must
 * fall fast and rise slowly. setAllGains writes both the target and the current gains, so these
 * checks start with smoothing already settled.
 */
#include "dsp/LowBandFilterBank.h"
#include "raster/ErbBank.h"

#include "FilterResponse.h"

#include <gtest/gtest.h>

namespace
{
LowBandFilterBank makeBank (double rate)
{
    LowBandFilterBank bank;
    bank.prepare (rate, ErbBank::build());
    return bank;
}

void setAllGains (LowBandFilterBank& bank, float g)
{
    // Setting both arrays avoids any smoothing transient while the test runs.
    bank.targetGain.fill (g);
    bank.currentGain.fill (g);
}
} // namespace

TEST (LowBandFilterBank, EqualGainsGiveExactlyTheScaledInput)
{
    for (double rate : {48000.0, 96000.0, 192000.0})
        for (float g : {1.0f, 0.5f, 0.1f, 0.0f})
        {
            auto bank = makeBank (rate);
            setAllGains (bank, g);
            const auto x = test_response::whiteNoise (4096, 7);
            // ASSERT_EQ rather than a tolerance: the bands must recombine to the scaled input bit
            // for bit.
            for (size_t i = 0; i < x.size(); ++i)
                ASSERT_EQ (bank.process (x[i]), g * x[i]) << "rate " << rate << " gain " << g << " sample " << i;
        }
}

TEST (LowBandFilterBank, LowestBandAtZeroIsTheFirstOrderHighPassAtTheFirstCrossover)
{
    const double rate = 48000.0;
    auto bank = makeBank (rate);
    // Current and target gains are both zeroed so the cut is in place from the first sample.
    bank.targetGain[0] = bank.currentGain[0] = 0.0f;

    // Independent reference: x minus a bilinear one-pole low-pass at the first ERB edge.
    const double K = std::tan (M_PI * ErbBank::build().upperHz[0] / rate);
    double x1 = 0.0, y1 = 0.0;
    const auto x = test_response::whiteNoise (8192, 3);
    for (float v : x)
    {
        // Bilinear one-pole low-pass y = (K(x + x1) - (K - 1) y1) / (K + 1), with K the prewarped
        // tangent of the edge; the bank must match the input minus it to within 2e-6.
        const double lp = (K * ((double) v + x1) - (K - 1.0) * y1) / (K + 1.0);
        x1 = v;
        y1 = lp;
        ASSERT_NEAR (bank.process (v), (double) v - lp, 2e-6);
    }
}

TEST (LowBandFilterBank, GainsFallFastAndRiseSlowly)
{
    auto bank = makeBank (48000.0);
    bank.targetGain.fill (0.0f);
    // 144 samples at 48 kHz is 3 ms; at six time constants e^-6 is about 0.00248, just under the
    // 0.0025 bound.
    for (int i = 0; i < 48 * 3; ++i) // 3 ms = 6 fall time constants
        bank.process (0.0f);
    EXPECT_LT (bank.currentGain[5], 0.0025f);

    bank.targetGain.fill (1.0f);
    // 720 samples at 48 kHz is 15 ms; one time constant from about 0 reaches 1 - e^-1, about
    // 0.632.
    for (int i = 0; i < 720; ++i) // one 15 ms rise time constant
        bank.process (0.0f);
    EXPECT_NEAR (bank.currentGain[5], 1.0f - std::exp (-1.0f), 0.01f);
}
