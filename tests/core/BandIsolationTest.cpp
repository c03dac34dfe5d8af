/*
 * Builds impulse responses of three banks with one band cut to 0.1: the FIR bank on plain ERB
 * edges, the FIR bank in its operating layout, and the peaking cascade. A parameterised test holds
 * each of them to the same isolation limits. A separate test checks the low-band crossover bank
 * against a bilinear model computed here.
 */
#include "dsp/FIRBandFilterBank.h"
#include "dsp/FirLayouts.h"
#include "dsp/LowBandFilterBank.h"
#include "dsp/PeakingCascadeFilterBank.h"
#include "raster/ErbBank.h"

#include "FilterResponse.h"

#include <gtest/gtest.h>

#include <complex>
#include <functional>
#include <memory>

// One band at 0.1, all others at 1: the band's inner region drops by at least 15 dB while the centres
// of bands two or more away stay within 1 dB. Measured on the real per-sample path by a naive DFT of
// the impulse response.
namespace
{
constexpr double rate = 48000.0;

struct IsolationCase
{
    const char* name;
    int band;
    int length;
    std::function<std::vector<float> (int band, int length)> respond;
};

// Bands are contiguous: band k starts at band k-1's upper edge, and band 0 starts at 0 Hz.
double bandLowHz (const ErbBank& erb, int k)
{
    return k == 0 ? 0.0 : erb.upperHz[(size_t) k - 1];
}

std::vector<float> firResponse (int band, int length)
{
    // The edges are 0 Hz, the first 31 ERB upper edges and Nyquist, 33 in all for 32 bands, so the
    // top band ends at 24 kHz rather than at the ERB table's own last edge.
    const auto erb = ErbBank::build();
    std::vector<float> edges{0.0f};
    for (int k = 0; k < 31; ++k)
        edges.push_back (erb.upperHz[(size_t) k]);
    edges.push_back ((float) (rate / 2));
    auto fir = std::make_unique<FIRBandFilterBank>();
    fir->sampleRate = rate;
    fir->rebuildCoefficients (edges.data(), 32, 256, 0);
    fir->targetGain.fill (1.0f);
    fir->currentGain.fill (1.0f);
    // Target and current gain are set alike so the response carries no gain ramp.
    fir->targetGain[(size_t) band] = fir->currentGain[(size_t) band] = 0.1f;
    fir->reset();
    return test_response::impulseResponse (length, [&] (float x) { return fir->process (x); });
}

/** The low-latency mode's own layout, tail included. */
std::vector<float> firOperatingResponse (int band, int length)
{
    const auto erb = ErbBank::build();
    auto fir = std::make_unique<FIRBandFilterBank>();
    FirLayouts::prepare (*fir, rate, erb);
    fir->activeSet.store (FirLayouts::operatingSet);
    fir->fallCoef = fir->riseCoef = 0.0f;
    fir->targetGain.fill (1.0f);
    fir->currentGain.fill (1.0f);
    fir->targetGain[(size_t) band] = fir->currentGain[(size_t) band] = 0.1f;
    fir->reset();
    return test_response::impulseResponse (length, [&] (float x) { return fir->process (x); });
}

std::vector<float> peakingResponse (int band, int length)
{
    const auto erb = ErbBank::build();
    auto bank = std::make_unique<PeakingCascadeFilterBank>();
    bank->prepare (rate, erb);
    std::vector<float> controls (PeakingCascadeFilterBank::numSections, 1.0f);
    // Controls are indexed by ERB bin: the band's bins from start up to start plus width are set
    // to 0.1, and every other entry stays at 1.
    for (int j = erb.start[(size_t) band]; j < erb.start[(size_t) band] + erb.width[(size_t) band]; ++j)
        controls[(size_t) j] = 0.1f;
    for (int frame = 0; frame < 60; ++frame)
        bank->setTargets (controls.data(), (int) controls.size());
    // After 60 frames of setTargets the targets are copied into the current gains, so the response
    // is taken with no ramp left.
    bank->currentGain = bank->targetGain;
    return test_response::impulseResponse (length, [&] (float x) { return bank->process (x); });
}
} // namespace

class BandIsolation : public testing::TestWithParam<IsolationCase>
{
};

TEST_P (BandIsolation, OneBandAtATenthIsCutWhileDistantBandsStay)
{
    const auto& c = GetParam();
    const auto erb = ErbBank::build();
    const auto h = c.respond (c.band, c.length);

    const double lo = bandLowHz (erb, c.band);
    const double hi = erb.upperHz[(size_t) c.band];
    double power = 0.0;
    // Nine probes span the middle half of the band, at fractions 0.25, 0.3125 … 0.75 of its width.
    // Their powers are averaged linearly before returning to dB, so a single deep notch cannot
    // carry the band below -15 dB alone.
    const int points = 9;
    for (int i = 0; i < points; ++i)
    {
        const double f = lo + (hi - lo) * (0.25 + 0.5 * i / (points - 1));
        power += std::pow (10.0, test_response::magnitudeDb (h, f, rate) / 10.0) / points;
    }
    EXPECT_LE (10.0 * std::log10 (power), -15.0);

    for (int k = 0; k < 31; ++k)
    {
        // Only bands two or more away are held to 1 dB; direct neighbours share an edge with the
        // cut band.
        if (std::abs (k - c.band) < 2)
            continue;
        const double centre = (bandLowHz (erb, k) + erb.upperHz[(size_t) k]) / 2.0;
        EXPECT_NEAR (test_response::magnitudeDb (h, centre, rate), 0.0, 1.0) << "band " << k;
    }
}

// Each bank has its own band and impulse-response length, and the case name becomes the test-name
// suffix.
INSTANTIATE_TEST_SUITE_P (Banks, BandIsolation,
                          testing::Values (IsolationCase{"Fir", 27, 1024, firResponse},
                                           IsolationCase{"FirOperating", 20, 2048, firOperatingResponse},
                                           IsolationCase{"Peaking", 20, 16384, peakingResponse}),
                          [] (const auto& info) { return std::string (info.param.name); });

// The first-order crossover bands overlap too much for the test above; the bank is instead held to
// its defining sum, band k = LP_k - LP_(k-1), against the analytic bilinear low-passes.
TEST (BandIsolation, LowBandFollowsTheAnalyticSumOfLowPassDifferences)
{
    const auto erb = ErbBank::build();
    LowBandFilterBank bank;
    bank.prepare (rate, erb);
    // Gains cycle 0.1, 1, 0.5 over the 32 bands, so each band differs from both of its neighbours.
    std::array<float, 32> g{};
    for (int k = 0; k < 32; ++k)
        g[(size_t) k] = (k % 3 == 0) ? 0.1f : (k % 3 == 1 ? 1.0f : 0.5f);
    bank.targetGain = g;
    bank.currentGain = g;
    const auto h = test_response::impulseResponse (16384, [&] (float x) { return bank.process (x); });

    for (double f : {30.0, 120.0, 440.0, 1000.0, 2500.0, 6000.0, 12000.0, 19000.0, 23000.0})
    {
        // z here is e^(-jω), standing in for z^-1 on the unit circle at frequency f.
        const auto z = std::polar (1.0, -2.0 * M_PI * f / rate);
        std::complex<double> prevLp = 0.0, sum = 0.0;
        for (int k = 0; k < 32; ++k)
        {
            std::complex<double> lp = 1.0;
            if (k < 31)
            {
                // Prewarped K = tan(π·fc/fs) with the cutoff clamped to 20 Hz … 0.45·rate, which
                // is 21600 Hz at 48 kHz. Band 31 keeps lp = 1, so its share is everything above
                // band 30's low-pass.
                const double K =
                    std::tan (M_PI * std::clamp ((double) erb.upperHz[(size_t) k], 20.0, 0.45 * rate) / rate);
                lp = K * (1.0 + z) / ((K + 1.0) + (K - 1.0) * z);
            }
            // With prevLp starting at 0 the differences telescope: if every gain were 1 the sum
            // would be band 31's lp, which is 1, a flat response.
            sum += (double) g[(size_t) k] * (lp - prevLp);
            prevLp = lp;
        }
        EXPECT_NEAR (test_response::magnitudeDb (h, f, rate), 20.0 * std::log10 (std::abs (sum)), 0.05) << f << " Hz";
    }
}
