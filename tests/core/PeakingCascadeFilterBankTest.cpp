#include "dsp/PeakingCascadeFilterBank.h"
#include "raster/ErbBank.h"

#include "FilterResponse.h"

#include <gtest/gtest.h>

#include <complex>
#include <memory>

namespace
{
using Bank = PeakingCascadeFilterBank;

std::unique_ptr<Bank> makeBank (double rate)
{
    auto bank = std::make_unique<Bank>();
    bank->prepare (rate, ErbBank::build());
    return bank;
}

/** Power response in dB of the whole cascade at section gains g, evaluated independently in double
    precision from the cookbook coefficients. */
double cascadeDb (const Bank& bank, const std::array<float, Bank::numSections>& gains, double hz)
{
    const auto z1 = std::polar (1.0, -2.0 * M_PI * hz / bank.sampleRate);
    const auto z2 = z1 * z1;
    double db = 0.0;
    for (int k = 0; k < Bank::numSections; ++k)
    {
        float b0, b1, b2, a1, a2;
        bank.layout.sections[(size_t) k].coeffsFor (gains[(size_t) k], b0, b1, b2, a1, a2);
        const auto num = (double) b0 + (double) b1 * z1 + (double) b2 * z2;
        const auto den = 1.0 + (double) a1 * z1 + (double) a2 * z2;
        db += 10.0 * std::log10 (std::norm (num) / std::norm (den));
    }
    return db;
}

/** Runs frames until the applied section gains have settled, then jumps the smoothing to them. */
void settle (Bank& bank, const std::vector<float>& controls)
{
    for (int frame = 0; frame < 60; ++frame)
        bank.setTargets (controls.data(), (int) controls.size());
    bank.currentGain = bank.targetGain;
}
} // namespace

class PeakingAtRate : public testing::TestWithParam<double>
{
};

TEST_P (PeakingAtRate, UnityBankPassesTheInputAndKeepsSectionsBelowTheLimit)
{
    const double rate = GetParam();
    auto bank = makeBank (rate);
    ASSERT_TRUE (bank->solver.tablesReady);

    const auto x = test_response::whiteNoise (4096, 11);
    for (size_t i = 0; i < x.size(); ++i)
        ASSERT_NEAR (bank->process (x[i]), x[i], 1e-5f) << i;

    const float limitW = (float) (2.0 * M_PI * 0.45);
    for (const auto& s : bank->layout.sections)
        EXPECT_LE (s.w0, limitW * 1.0001f);
    EXPECT_FLOAT_EQ (bank->layout.centreHz[255], 12775.0f); // the 50 Hz raster stops at 12.8 kHz at every rate
    EXPECT_FLOAT_EQ (bank->layout.centreHz[256], (12800.0f + ErbBank::build().upperHz[27]) / 2.0f);
}

INSTANTIATE_TEST_SUITE_P (Rates, PeakingAtRate, testing::Values (48000.0, 96000.0, 192000.0),
                          [] (const auto& info) { return std::to_string ((int) info.param); });

TEST (PeakingSolver, UnityTargetsSolveToZeroAndBoostsAreNotSolvedAbove0dB)
{
    auto bank = makeBank (48000.0);
    std::vector<float> controls (Bank::numSections, 1.0f);
    bank->setTargets (controls.data(), (int) controls.size());
    for (int k = 0; k < Bank::numControls; ++k)
    {
        EXPECT_NEAR (bank->solver.solutionDb[(size_t) k], 0.0f, 1e-6f);
        EXPECT_NEAR (bank->targetGain[(size_t) k], 1.0f, 1e-6f);
    }

    std::fill (controls.begin() + 100, controls.begin() + 120, 1.5f);
    bank->setTargets (controls.data(), (int) controls.size());
    for (int k = 0; k < Bank::numControls; ++k)
        EXPECT_LE (bank->solver.solutionDb[(size_t) k], 0.0f);
}

TEST (PeakingSolver, IsolatedNotchWeighsTheCentreAndBroadCutMatchesThePowerAverage)
{
    auto bank = makeBank (48000.0);
    std::vector<float> controls (Bank::numSections, 1.0f);
    controls[100] = 0.01f; // -40 dB among 0 dB neighbours
    bank->setTargets (controls.data(), (int) controls.size());
    EXPECT_NEAR (bank->solver.breadthWeight[100], 1.0f / 13.0f, 1e-6f);

    // A broad -20 dB region from 2 to 5 kHz: the cascade's real three-point power average follows it.
    std::fill (controls.begin(), controls.end(), 1.0f);
    for (int k = 40; k < 100; ++k)
        controls[(size_t) k] = 0.1f;
    settle (*bank, controls);
    const auto& pts = bank->solver.tables->pointHz;
    for (int k = 46; k < 94; k += 6)
    {
        EXPECT_FLOAT_EQ (bank->solver.breadthWeight[(size_t) k], 1.0f);
        double power = 0.0;
        for (int p = 0; p < 3; ++p)
            power += std::pow (10.0, cascadeDb (*bank, bank->currentGain, pts[(size_t) (3 * k + p)]) / 10.0) / 3.0;
        EXPECT_NEAR (10.0 * std::log10 (power), -20.0, 0.5) << "control " << k;
    }
    // Far from the region the response stays near 0 dB.
    EXPECT_NEAR (cascadeDb (*bank, bank->currentGain, 8000.0), 0.0, 0.5);
}

TEST (PeakingSolver, TablesAreSharedPerRateAndReleasedWithTheLastHolder)
{
    std::weak_ptr<const PeakingSolver::Tables> at48;
    {
        auto a = makeBank (48000.0);
        auto b = makeBank (48000.0);
        auto c = makeBank (96000.0);
        EXPECT_EQ (a->solver.tables, b->solver.tables);
        EXPECT_NE (a->solver.tables, c->solver.tables);
        at48 = a->solver.tables;
        a.reset();
        EXPECT_FALSE (at48.expired()); // b still holds them
    }
    EXPECT_TRUE (at48.expired());
}

TEST (PeakingCascadeFilterBank, PerSampleRefreshGivesExactlyTheSectionCoefficients)
{
    auto bank = makeBank (96000.0);
    for (int k = 0; k < Bank::numSections; ++k)
        bank->targetGain[(size_t) k] = 0.0005f + (float) ((k * 37) % 101) / 60.0f; // 0.0005 .. 1.67
    for (int i = 0; i < 50; ++i)
        bank->process (0.0f);
    for (int k = 0; k < Bank::numSections; ++k)
    {
        float b0, b1, b2, a1, a2;
        bank->layout.sections[(size_t) k].coeffsFor (bank->currentGain[(size_t) k], b0, b1, b2, a1, a2);
        ASSERT_EQ (bank->coefGain[(size_t) k], bank->currentGain[(size_t) k]);
        ASSERT_EQ (bank->b0[(size_t) k], b0) << k;
        ASSERT_EQ (bank->b1[(size_t) k], b1) << k;
        ASSERT_EQ (bank->b2[(size_t) k], b2) << k;
        ASSERT_EQ (bank->a1[(size_t) k], a1) << k;
        ASSERT_EQ (bank->a2[(size_t) k], a2) << k;
    }
}

TEST (PeakingCascadeFilterBank, StereoPairGivesExactlyTheSingleChannelResults)
{
    auto l1 = makeBank (48000.0), r1 = makeBank (48000.0), l2 = makeBank (48000.0), r2 = makeBank (48000.0);
    const auto xl = test_response::whiteNoise (2000, 21), xr = test_response::whiteNoise (2000, 22);
    for (auto* b : {l1.get(), r1.get(), l2.get(), r2.get()})
        for (int k = 0; k < Bank::numSections; ++k)
            b->targetGain[(size_t) k] = 0.01f + (float) ((k * 13) % 17) / 16.0f;
    for (size_t i = 0; i < xl.size(); ++i)
    {
        float a = xl[i], b = xr[i];
        Bank::processPair (*l2, *r2, a, b);
        ASSERT_EQ (a, l1->process (xl[i])) << i;
        ASSERT_EQ (b, r1->process (xr[i])) << i;
    }
}

TEST (PeakingCascadeFilterBank, CascadeMatchesAPlainDoublePrecisionReference)
{
    auto bank = makeBank (48000.0);
    for (int k = 0; k < Bank::numSections; ++k)
        bank->targetGain[(size_t) k] = bank->currentGain[(size_t) k] = 0.05f + (float) ((k * 29) % 31) / 30.0f;
    bank->process (0.0f); // refresh the coefficients for these gains
    std::array<double, Bank::numSections> z1{}, z2{};
    const auto x = test_response::whiteNoise (3000, 4);
    for (size_t n = 0; n < x.size(); ++n)
    {
        float v = x[n];
        for (size_t k = 0; k < (size_t) Bank::numSections; ++k)
        {
            const double in = v;
            const double y = (double) bank->b0[k] * in + z1[k];
            z1[k] = (double) bank->b1[k] * in - (double) bank->a1[k] * y + z2[k];
            z2[k] = (double) bank->b2[k] * in - (double) bank->a2[k] * y;
            v = (float) y;
        }
        ASSERT_EQ (bank->process (x[n]), v) << n;
    }
}

namespace
{
/** The bank's per-sample work written out plainly: one-pole smoothing of every section gain,
    cookbook coefficients for the smoothed gain, the cascade with double states. */
struct PlainPeakingReference
{
    const Bank& bank;
    std::array<float, Bank::numSections> target{}, current{};
    std::array<double, Bank::numSections> z1{}, z2{};

    float process (float x)
    {
        float v = x;
        for (size_t k = 0; k < (size_t) Bank::numSections; ++k)
        {
            const float c = current[k] > target[k] ? bank.fallCoef : bank.riseCoef;
            current[k] = target[k] + (current[k] - target[k]) * c;
            float b0, b1, b2, a1, a2;
            bank.layout.sections[k].coeffsFor (current[k], b0, b1, b2, a1, a2);
            const double in = v;
            const double y = (double) b0 * in + z1[k];
            z1[k] = (double) b1 * in - (double) a1 * y + z2[k];
            z2[k] = (double) b2 * in - (double) a2 * y;
            v = (float) y;
        }
        return v;
    }
};

/** Section targets that change every block: cuts, boosts and returns to unity, per channel. */
float movingTarget (int block, int section, int channel)
{
    const int v = (block * 7 + section * (13 + channel) + channel * 5) % 23;
    return v == 0 ? 1.0f : 0.003f + (float) v / 15.0f; // 0.003 .. 1.47
}
} // namespace

// Stereo pairs whose channels share their gains take a shared smoothing step; pairs that differ
// (from the start or from some block on) step each channel alone. Both must give exactly what the
// plain per-sample computation gives.
TEST (PeakingCascadeFilterBank, MovingGainsGiveExactlyThePlainPerSampleComputation)
{
    struct Case
    {
        const char* name;
        double rate;
        int divergeFromBlock; ///< right channel gets its own targets from this block on
    };
    for (const Case& c : {Case{"shared gains, 48 kHz", 48000.0, 1000}, Case{"shared gains, 192 kHz", 192000.0, 1000},
                          Case{"diverging gains", 96000.0, 6}, Case{"own gains", 48000.0, 0}})
    {
        SCOPED_TRACE (c.name);
        auto l = makeBank (c.rate), r = makeBank (c.rate), single = makeBank (c.rate);
        PlainPeakingReference refL{*l}, refR{*l};
        refL.current.fill (1.0f);
        refR.current.fill (1.0f);
        const auto xl = test_response::whiteNoise (4000, 31), xr = test_response::whiteNoise (4000, 32);
        const int blockLength = 250;
        for (size_t i = 0; i < xl.size(); ++i)
        {
            const int block = (int) i / blockLength;
            if (i % blockLength == 0)
                for (int k = 0; k < Bank::numSections; ++k)
                {
                    const float tl = movingTarget (block, k, 0);
                    const float tr = block >= c.divergeFromBlock ? movingTarget (block, k, 1) : tl;
                    l->targetGain[(size_t) k] = single->targetGain[(size_t) k] = refL.target[(size_t) k] = tl;
                    r->targetGain[(size_t) k] = refR.target[(size_t) k] = tr;
                }
            float a = xl[i], b = xr[i];
            Bank::processPair (*l, *r, a, b);
            const float expectL = refL.process (xl[i]);
            ASSERT_EQ (a, expectL) << i;
            ASSERT_EQ (b, refR.process (xr[i])) << i;
            ASSERT_EQ (single->process (xl[i]), expectL) << i;
        }
        EXPECT_EQ (r->currentGain, refR.current);
    }
}

namespace
{
/** Worst deviation in dB from flat of the cascade at the bank's section targets, over every solve
    point. */
double worstDeviationFromFlatDb (const Bank& bank)
{
    double worst = 0.0;
    for (float hz : bank.solver.tables->pointHz)
        worst = std::max (worst, std::abs (cascadeDb (bank, bank.targetGain, (double) hz)));
    return worst;
}
} // namespace

// A cut that is released must not leave part of itself behind: within ten frames of unity controls
// the cascade is flat again.
TEST (PeakingSolver, ReleasedCutReturnsToFlatWithinTenFrames)
{
    struct Case
    {
        const char* name;
        int from, to; ///< controls cut
        float gain;
    };
    for (const Case& c : {Case{"narrow -40 dB notch", 100, 101, 0.01f}, Case{"narrow -72 dB notch", 30, 32, 0.0002f},
                          Case{"broad -20 dB cut", 40, 100, 0.1f}, Case{"shallow -3 dB cut", 150, 160, 0.7f}})
    {
        SCOPED_TRACE (c.name);
        auto bank = makeBank (48000.0);
        std::vector<float> controls (Bank::numSections, 1.0f);
        std::fill (controls.begin() + c.from, controls.begin() + c.to, c.gain);
        for (int frame = 0; frame < 30; ++frame)
            bank->setTargets (controls.data(), (int) controls.size());
        std::fill (controls.begin(), controls.end(), 1.0f);
        for (int frame = 0; frame < 10; ++frame)
            bank->setTargets (controls.data(), (int) controls.size());
        EXPECT_LE (worstDeviationFromFlatDb (*bank), 0.1);
    }
}
