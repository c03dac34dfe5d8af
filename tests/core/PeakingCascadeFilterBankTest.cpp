#include "dsp/PeakingCascadeFilterBank.h"
#include "raster/ErbBank.h"

#include "FilterResponse.h"

#include <gtest/gtest.h>

#include <complex>
#include <cstdlib>
#include <fstream>
#include <iomanip>
#include <memory>
#include <string>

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

// Gains are smoothed every sample; coefficients follow them every refreshInterval samples, exactly as
// the section design gives them for the smoothed gain of that sample.
TEST (PeakingCascadeFilterBank, RefreshGivesExactlyTheSectionCoefficientsOfThatSample)
{
    for (double rate : {48000.0, 96000.0, 192000.0})
    {
        SCOPED_TRACE (rate);
        auto bank = makeBank (rate);
        const int interval = bank->refreshInterval;
        EXPECT_EQ (interval, (int) (rate / 12000.0)); // about 83 µs at every rate
        for (int k = 0; k < Bank::numSections; ++k)
            bank->targetGain[(size_t) k] = 0.0005f + (float) ((k * 37) % 101) / 60.0f; // 0.0005 .. 1.67
        for (int i = 0; i < 6 * interval + 1; ++i) // the last of these samples refreshes
            bank->process (0.0f);
        for (int k = 0; k < Bank::numSections; ++k)
        {
            float b0, b1, b2, a1, a2;
            bank->layout.sections[(size_t) k].coeffsFor (bank->currentGain[(size_t) k], b0, b1, b2, a1, a2);
            ASSERT_EQ (bank->coefGain[(size_t) k], bank->currentGain[(size_t) k]);
            ASSERT_EQ (bank->b0[(size_t) k], (double) b0) << k;
            ASSERT_EQ (bank->b1[(size_t) k], (double) b1) << k;
            ASSERT_EQ (bank->b2[(size_t) k], (double) b2) << k;
            ASSERT_EQ (bank->a1[(size_t) k], (double) a1) << k;
            ASSERT_EQ (bank->a2[(size_t) k], (double) a2) << k;
        }
        const auto designed = bank->b0;
        for (int i = 1; i < interval; ++i)
            bank->process (0.0f);
        EXPECT_EQ (bank->b0, designed); // smoothing went on, the coefficients waited
        EXPECT_NE (bank->currentGain, bank->coefGain);
        bank->process (0.0f);
        EXPECT_EQ (bank->currentGain, bank->coefGain);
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

namespace
{
/** One section in double precision, in the order the bank's plain form uses. */
double plainSection (double b0, double b1, double b2, double a1, double a2, double& z1, double& z2, double in)
{
    const double y = b0 * in + z1;
    z1 = (b1 * in + z2) - a1 * y;
    z2 = b2 * in - a2 * y;
    return y;
}

/** Where the bank may fuse multiply-adds, its output differs from the plain form in the last bits
    of the double chain, which rarely survive the rounding of the output to float. */
void expectCloseOutput (float actual, float plain, size_t n)
{
    ASSERT_NEAR (actual, plain, 1e-6f * std::max (1.0f, std::abs (plain))) << n;
}
} // namespace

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
        double v = x[n];
        for (size_t k = 0; k < (size_t) Bank::numSections; ++k)
            v = plainSection (bank->b0[k], bank->b1[k], bank->b2[k], bank->a1[k], bank->a2[k], z1[k], z2[k], v);
        expectCloseOutput (bank->process (x[n]), (float) v, n);
    }
}

namespace
{
/** The bank's per-sample work written out plainly: one-pole smoothing of every section gain every
    sample, cookbook coefficients for the smoothed gain every refresh interval, the cascade in double. */
struct PlainPeakingReference
{
    const Bank& bank;
    std::array<float, Bank::numSections> target{}, current{}, designed{};
    std::array<double, Bank::numSections> z1{}, z2{};
    int sample = 0;

    float process (float x)
    {
        const bool refresh = sample++ % bank.refreshInterval == 0;
        double v = x;
        for (size_t k = 0; k < (size_t) Bank::numSections; ++k)
        {
            const float c = current[k] > target[k] ? bank.fallCoef : bank.riseCoef;
            current[k] = target[k] + (current[k] - target[k]) * c;
            if (refresh)
                designed[k] = current[k];
            float b0, b1, b2, a1, a2;
            bank.layout.sections[k].coeffsFor (designed[k], b0, b1, b2, a1, a2);
            v = plainSection (b0, b1, b2, a1, a2, z1[k], z2[k], v);
        }
        return (float) v;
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
// (from the start or from some block on) step each channel alone. Both must give what the plain
// per-sample computation gives, with exactly its smoothed gains.
TEST (PeakingCascadeFilterBank, MovingGainsFollowThePlainPerSampleComputation)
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
        refL.designed.fill (1.0f);
        refR.designed.fill (1.0f);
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
            expectCloseOutput (a, refL.process (xl[i]), i);
            expectCloseOutput (b, refR.process (xr[i]), i);
            ASSERT_EQ (single->process (xl[i]), a) << i; // the pair's shared form is the single one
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

namespace
{
/** Control patterns the solver meets: a spread of moderate cuts, a broad cut, isolated notches, a deep
    region and a comb of alternating depths. */
float referencePattern (int pattern, int k)
{
    switch (pattern)
    {
        case 0:
            return 0.05f + 0.95f * (float) ((k / 8 * 7) % 11) / 10.0f;
        case 1:
            return k >= 40 && k < 100 ? 0.1f : 1.0f;
        case 2:
            return k == 30 || k == 100 || k == 200 ? 0.01f : (k > 150 && k < 170 ? 0.7f : 1.0f);
        case 3:
            return k >= 60 && k < 90 ? 0.0002f : 0.5f;
        default:
            return k % 2 == 0 ? 0.03f : 0.3f;
    }
}

constexpr int numReferencePatterns = 5;
constexpr double referenceRates[] = {48000.0, 192000.0};

/** How far the settled cascade's response is from the controls in the solver's own measure: per
    control the breadth-weighted mix of the three-point power average and the centre, in dB. */
struct FollowError
{
    double mean = 0.0, worst = 0.0;
};

FollowError followError (const Bank& bank, const std::array<float, Bank::numSections>& gains,
                         const std::vector<float>& controls)
{
    FollowError f;
    const auto& pts = bank.solver.tables->pointHz;
    for (int k = 0; k < Bank::numControls; ++k)
    {
        double power = 0.0;
        for (int p = 0; p < 3; ++p)
            power += std::pow (10.0, cascadeDb (bank, gains, pts[(size_t) (3 * k + p)]) / 10.0) / 3.0;
        const double w = bank.solver.breadthWeight[(size_t) k];
        const double centre = cascadeDb (bank, gains, pts[(size_t) (3 * k + 1)]);
        const double reached = w * 10.0 * std::log10 (power) + (1.0 - w) * centre;
        const double e = std::abs (reached - 20.0 * std::log10 (std::max (controls[(size_t) k], 0.000251f)));
        f.mean += e / Bank::numControls;
        f.worst = std::max (f.worst, e);
    }
    return f;
}

std::string settledReferencePath()
{
    return std::string (TESSALY_TEST_DATA_DIR) + "/peaking/settled-section-gains.txt";
}
} // namespace

// The solve may be made cheaper, but it must follow the controls as well as the recorded exact solve:
// mean error within 0.02 dB, worst control within 0.25 dB. (The responses themselves are not compared
// point by point: neighbouring 50 Hz sections overlap, the solution is not unique, and a change of
// rounding alone moves single points by several tenths of a dB while the fit stays the same.)
// TESSALY_WRITE_REFERENCE=1 records the solutions of the code under test instead.
TEST (PeakingSolver, SettledSolveFollowsTheControlsAsWellAsTheRecordedSolve)
{
    const bool write = std::getenv ("TESSALY_WRITE_REFERENCE") != nullptr;
    std::ifstream in;
    std::ofstream out;
    if (write)
        out.open (settledReferencePath());
    else
        in.open (settledReferencePath());
    ASSERT_TRUE (write ? out.good() : in.good()) << settledReferencePath();

    for (double rate : referenceRates)
        for (int pattern = 0; pattern < numReferencePatterns; ++pattern)
        {
            SCOPED_TRACE (testing::Message() << rate << " Hz, pattern " << pattern);
            auto bank = makeBank (rate);
            std::vector<float> controls (Bank::numSections, 1.0f);
            for (int k = 0; k < Bank::numControls; ++k)
                controls[(size_t) k] = referencePattern (pattern, k);
            settle (*bank, controls);

            std::array<float, Bank::numSections> recorded{};
            recorded.fill (1.0f);
            for (int k = 0; k < Bank::numControls; ++k)
            {
                if (write)
                    out << std::setprecision (9) << bank->targetGain[(size_t) k]
                        << (k + 1 < Bank::numControls ? ' ' : '\n');
                else
                    in >> recorded[(size_t) k];
            }
            if (write)
                continue;
            ASSERT_TRUE (in.good());
            const auto fNew = followError (*bank, bank->targetGain, controls);
            const auto fOld = followError (*bank, recorded, controls);
            EXPECT_LE (fNew.mean, fOld.mean + 0.02);
            EXPECT_LE (fNew.worst, fOld.worst + 0.25);
        }
}
