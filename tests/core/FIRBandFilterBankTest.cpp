/*
 * Tests the FIR band bank on the 32 ERB bands. makeBank builds a bank at a given rate and tap
 * count with all gains at unity and its state reset. The tests check a pure delay at unity, that
 * the band filters sum to the centre impulse at 48, 96 and 192 kHz, the zeroing of implausible
 * output, and how quickly gains reach the kernel.
 */
#include "dsp/FIRBandFilterBank.h"
#include "raster/ErbBank.h"

#include "FilterResponse.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace
{
/** Operating layout: 32 bands on the ERB edges from 0 Hz to half the rate. */
std::vector<float> fullBandEdges (double rate)
{
    const auto erb = ErbBank::build();
    std::vector<float> edges{0.0f};
    for (int k = 0; k < 31; ++k)
        edges.push_back (erb.upperHz[(size_t) k]);
    edges.push_back ((float) (rate * 0.5));
    return edges;
}

std::unique_ptr<FIRBandFilterBank> makeBank (double rate, int taps, int tailTaps = 0)
{
    auto bank = std::make_unique<FIRBandFilterBank>();
    bank->sampleRate = rate;
    bank->fallCoef = bank->riseCoef = 0.0f;
    const auto edges = fullBandEdges (rate);
    bank->rebuildCoefficients (edges.data(), 32, taps, 0, tailTaps);
    bank->targetGain.fill (1.0f);
    bank->currentGain.fill (1.0f);
    bank->reset();
    return bank;
}
} // namespace

TEST (FIRBandFilterBank, UnityIsAPureDelayOfHalfTheOddTapCountWhateverTheTail)
{
    struct Row
    {
        int requested, tail, delay, taps;
    };
    // An even request loses a tap: 128 gives 127 taps with delay 63. A tail of 100 fits within 255
    // taps, 383 after centre 127 gives 511, and 4000 is held at 2048. The delay stays 127 whatever
    // the tail.
    for (auto row : {Row{128, 0, 63, 127}, Row{256, 0, 127, 255}, Row{256, 100, 127, 255}, Row{256, 383, 127, 511},
                     Row{256, 4000, 127, 2048}})
    {
        auto bank = makeBank (48000.0, row.requested, row.tail);
        EXPECT_EQ (bank->activeTaps(), row.taps);
        EXPECT_EQ (bank->activeCentre(), row.delay);
        const auto x = test_response::whiteNoise (3000, 5);
        for (int i = 0; i < (int) x.size(); ++i)
        {
            const float expected = i >= row.delay ? x[(size_t) (i - row.delay)] : 0.0f;
            // The check is exact equality, so unity output must be a bit-exact delayed copy.
            ASSERT_EQ (bank->process (x[(size_t) i]), expected)
                << "taps " << row.requested << " tail " << row.tail << " sample " << i;
        }
    }
}

TEST (FIRBandFilterBank, FullBandFiltersSumToTheCentreImpulseSoEqualGainsScaleTheDelayedInput)
{
    for (double rate : {48000.0, 96000.0, 192000.0})
        for (int tail : {0, 383})
        {
            auto bank = makeBank (rate, 256, tail);
            const auto& set = bank->sets[0];
            // Summed over the 32 bands, each tap is 1 at the centre 127 and 0 everywhere else.
            for (int j = 0; j < set.taps; ++j)
            {
                double sum = 0.0;
                for (int b = 0; b < 32; ++b)
                    sum += set.coefficients[b][j];
                ASSERT_NEAR (sum, j == 127 ? 1.0 : 0.0, 1e-6) << "rate " << rate << " tail " << tail << " tap " << j;
            }

            bank->targetGain.fill (0.25f);
            bank->currentGain.fill (0.25f);
            const auto x = test_response::whiteNoise (1000, 9);
            for (int i = 0; i < (int) x.size(); ++i)
                ASSERT_NEAR (bank->process (x[(size_t) i]), i >= 127 ? 0.25f * x[(size_t) (i - 127)] : 0.0f, 2e-6f);
        }
}

// A spike of 500 surfaces 127 samples later and is zeroed. Then 200 NaNs followed by 300 zeros
// flush the history, and a later 0.5 sample comes out unchanged 127 samples on.
TEST (FIRBandFilterBank, ImplausibleOutputBecomesZero)
{
    auto bank = makeBank (48000.0, 256);
    for (int i = 0; i < 127; ++i)
        bank->process (i == 0 ? 500.0f : 0.0f);
    EXPECT_EQ (bank->process (0.0f), 0.0f); // the delayed spike exceeds 100
    EXPECT_EQ (bank->process (0.0f), 0.0f);
    for (int i = 0; i < 200; ++i)
        bank->process (std::nanf (""));
    for (int i = 0; i < 300; ++i)
        bank->process (0.0f); // the NaNs leave the kernel's reach
    bank->process (0.5f);
    for (int i = 0; i < 126; ++i)
        bank->process (0.0f);
    EXPECT_EQ (bank->process (0.0f), 0.5f);
}

TEST (FIRBandFilterBank, GainsReachTheKernelWithinSixteenSamples)
{
    auto bank = makeBank (48000.0, 256);
    bank->process (0.0f); // kernel built at unity
    bank->targetGain.fill (0.5f);
    bank->currentGain.fill (0.5f);
    for (int i = 0; i < 16; ++i)
        bank->process (0.0f);
    // Because the bands sum to an impulse at tap 127, the kernel's centre tap equals the common
    // gain.
    EXPECT_NEAR (bank->kernel[127], 0.5f, 1e-6f);
}
