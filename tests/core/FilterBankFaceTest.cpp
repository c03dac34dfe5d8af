/*
 * Runs the same typed tests on the low band, peaking cascade and FIR filter banks, each prepared
 * at 48 kHz with the ERB layout through the prepareAtRate overload for its type. numTargets gives
 * how many gains setTargets reads for each bank: the low band's numBands, the cascade's fixed
 * numSections, or the band count of whichever FIR set is active. The tests check three things. A
 * short gain list must change only its leading targets. reset must clear the filter history but
 * keep the smoothed gains. Out-of-range gains must be clamped to each bank's own limits.
 */
#include "dsp/FIRBandFilterBank.h"
#include "dsp/FirLayouts.h"
#include "dsp/LowBandFilterBank.h"
#include "dsp/PeakingCascadeFilterBank.h"
#include "raster/ErbBank.h"

#include "FilterResponse.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <vector>

// What the frame policy and the signal path rely on from every bank, checked alike on all three.
namespace
{
// The one sample rate that preparedBank prepares every bank at.
constexpr double rate = 48000.0;

void prepareAtRate (LowBandFilterBank& b)
{
    b.prepare (rate, ErbBank::build());
}

void prepareAtRate (PeakingCascadeFilterBank& b)
{
    b.prepare (rate, ErbBank::build());
}

void prepareAtRate (FIRBandFilterBank& b)
{
    // prepare alone leaves a set with fewer taps active, so the bank is switched to the operating
    // set and reset before the tests use it.
    FirLayouts::prepare (b, rate, ErbBank::build());
    b.activeSet = FirLayouts::operatingSet;
    b.reset();
}

int numTargets (const LowBandFilterBank& b)
{
    return b.numBands;
}

int numTargets (const PeakingCascadeFilterBank&)
{
    return PeakingCascadeFilterBank::numSections;
}

int numTargets (const FIRBandFilterBank& b)
{
    // The FIR bank's target count follows whichever set activeSet names, so it is read at call
    // time rather than fixed.
    return b.sets[(size_t) b.activeSet.load()].bands;
}

template <typename Bank> std::unique_ptr<Bank> preparedBank()
{
    auto b = std::make_unique<Bank>();
    prepareAtRate (*b);
    return b;
}

/** Cuts of 0.05 .. 0.95 that differ between seeds at every index. */
std::vector<float> gainPattern (int n, int seed)
{
    std::vector<float> g ((size_t) n);
    // (k*7 + seed*3) % 11 is 0..10, so each gain is 0.05 + 0.09 * that: seed 1 at k=0 gives 3,
    // i.e. 0.32, and seed 2 gives 6, i.e. 0.59; seeds 1 and 2 always differ by 3 mod 11, never 0.
    for (int k = 0; k < n; ++k)
        g[(size_t) k] = 0.05f + 0.09f * (float) ((k * 7 + seed * 3) % 11);
    return g;
}
} // namespace

// Empty fixture that only carries the bank type.
template <typename Bank> class FilterBankFace : public testing::Test
{
};

using Banks = testing::Types<LowBandFilterBank, PeakingCascadeFilterBank, FIRBandFilterBank>;
// Each TYPED_TEST below runs once for each of the three bank types.
TYPED_TEST_SUITE (FilterBankFace, Banks);

TYPED_TEST (FilterBankFace, AShortGainListChangesOnlyItsOwnTargets)
{
    auto shortened = preparedBank<TypeParam>(), full = preparedBank<TypeParam>();
    const int n = numTargets (*full);
    auto gains = gainPattern (n, 1);
    const auto next = gainPattern (n, 2);
    shortened->setTargets (gains.data(), n);
    full->setTargets (gains.data(), n);
    // Kept so the test can show the splice really changed the targets, which makes the final
    // equality meaningful.
    const auto before = full->targetGain;

    // Only five gains are given, so every target from index 5 up must keep its old value, exactly
    // as in full, which gets the same five spliced into the old list.
    shortened->setTargets (next.data(), 5);
    std::copy (next.begin(), next.begin() + 5, gains.begin());
    full->setTargets (gains.data(), n);
    EXPECT_NE (full->targetGain, before);
    EXPECT_EQ (shortened->targetGain, full->targetGain);
}

TYPED_TEST (FilterBankFace, ResetForgetsThePastInputButKeepsTheGains)
{
    auto heard = preparedBank<TypeParam>(), silent = preparedBank<TypeParam>();
    const auto gains = gainPattern (numTargets (*heard), 3);
    heard->setTargets (gains.data(), (int) gains.size());
    silent->setTargets (gains.data(), (int) gains.size());
    for (float x : test_response::whiteNoise (3000, 41))
    {
        heard->process (x);
        // The silent bank runs the same number of samples so its gain smoothing reaches the same
        // state as heard's.
        silent->process (0.0f);
    }

    const auto smoothed = heard->currentGain;
    heard->reset();
    silent->reset();
    // reset must leave the smoothed gains where they were.
    EXPECT_EQ (heard->currentGain, smoothed);
    const auto x = test_response::whiteNoise (2000, 42);
    for (size_t i = 0; i < x.size(); ++i)
        ASSERT_EQ (heard->process (x[i]), silent->process (x[i])) << i;
}

TEST (FilterBankTargets, GainsAreLimitedToTheRangeEachBankAccepts)
{
    // The four values probe below the floor, at zero, inside the range and above one; only the
    // first four targets are set.
    const std::vector<float> given{-0.5f, 0.0f, 0.3f, 2.0f};
    auto low = preparedBank<LowBandFilterBank>();
    auto fir = preparedBank<FIRBandFilterBank>();
    low->setTargets (given.data(), (int) given.size());
    fir->setTargets (given.data(), (int) given.size());

    struct Row
    {
        const char* bank;
        const float* targets;
        std::vector<float> expected;
    };
    // The low band clamps to 0..1, the FIR bank to 0.0025..1; 0.3 passes through both unchanged.
    for (const auto& row : {Row{"low band", low->targetGain.data(), {0.0f, 0.0f, 0.3f, 1.0f}},
                            Row{"FIR", fir->targetGain.data(), {0.0025f, 0.0025f, 0.3f, 1.0f}}})
        for (size_t k = 0; k < given.size(); ++k)
            EXPECT_EQ (row.targets[k], row.expected[k]) << row.bank << " gain " << given[k];
}
