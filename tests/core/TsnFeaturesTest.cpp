/*
 * Checks the tsn feature and gain routines against plain recomputations from a 481-by-64
 * bin-to-band matrix held one row of E weights per bin, with spectra as interleaved (re, im)
 * pairs. erbFeatures and complexFeatures update the running means passed in before forming
 * features, so each expectation uses the updated mean. ErbRows::of condenses the matrix into a
 * first band and a span per bin, which erbFeatures and maskToBinGains consume along with the norms
 * from computeBinNorm; poolBandGains then folds bin gains into the bands of an ErbBank.
 */
#include "neural/TsnFeatures.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

namespace
{
constexpr int F = 481, E = 64;

/** Bin f in band f * E / F: every bin in exactly one band, bins 0 and 1 share band 0. */
std::vector<float> rectangularMatrix()
{
    // Integer division spreads bins evenly over bands, e.g. bin 480 gives 30720 / 481 = 63, so the
    // last band is reached and no index reaches E.
    std::vector<float> m ((size_t) F * E, 0.0f);
    for (int f = 0; f < F; ++f)
        m[(size_t) f * E + (size_t) (f * E / F)] = 1.0f;
    return m;
}

TEST (TsnFeatures, ZeroSpectrumGivesFloorFeaturesWithUpdatedMeans)
{
    const auto m = rectangularMatrix();
    std::vector<float> spec (2 * F, 0.0f), erbMean (E, -60.0f), power (F), erb (E);
    tsn::erbFeatures (spec.data(), tsn::ErbRows::of (m.data(), F, E), 0.99f, 40.0f, erbMean.data(), power.data(),
                      erb.data());
    for (int e = 0; e < E; ++e)
    {
        // A silent band is expected at -100 dB; with smoothing 0.99 the mean becomes 0.01 · -100 +
        // 0.99 · -60 = -60.4.
        EXPECT_FLOAT_EQ (erbMean[(size_t) e], 0.01f * -100.0f + 0.99f * -60.0f);
        // The feature uses the already updated mean: (-100 - -60.4) / 40 = -0.99.
        EXPECT_FLOAT_EQ (erb[(size_t) e], (-100.0f - erbMean[(size_t) e]) / 40.0f);
    }

    // lf is prefilled with ones, so the check proves all 512 features are written, and written as
    // zero for zero bins.
    std::vector<float> specMean (256, 0.001f), lf (512, 1.0f);
    tsn::complexFeatures (spec.data(), 256, 0.99f, 0.6f, specMean.data(), lf.data());
    for (float v : lf)
        EXPECT_EQ (v, 0.0f);
}

TEST (TsnFeatures, RowStretchesGiveTheSumsOfTheWholeMatrix)
{
    // Overlapping triangles, a row without any filter, a row with a zero inside its stretch, and rows that
    // reach the first and the last band.
    std::vector<float> m ((size_t) F * E, 0.0f);
    for (int f = 0; f < F; ++f)
    {
        // pos runs from 0 at bin 0 to 63 at bin 480, giving overlapping triangle weights 1 - frac
        // and frac; at bin 480 lo + 1 equals E, so only band 63 is set.
        const float pos = (float) f * (float) (E - 1) / (float) (F - 1);
        const int lo = (int) pos;
        m[(size_t) f * E + (size_t) lo] = 1.0f - (pos - (float) lo);
        if (lo + 1 < E)
            m[(size_t) f * E + (size_t) lo + 1] = pos - (float) lo;
    }
    std::fill (m.begin() + 200 * E, m.begin() + 201 * E, 0.0f);
    std::fill (m.begin() + 300 * E, m.begin() + 301 * E, 0.0f);
    // Row 300 keeps bands 10 and 12 with a zero between, so its stretch starts at 10 and spans
    // three bands; row 200 is empty and must count 0.
    m[(size_t) 300 * E + 10] = 0.5f;
    m[(size_t) 300 * E + 12] = 0.25f;
    const auto rows = tsn::ErbRows::of (m.data(), F, E);
    EXPECT_EQ (rows.count[200], 0);
    EXPECT_EQ (rows.first[300], 10);
    EXPECT_EQ (rows.count[300], 3);

    std::vector<float> spectrum (2 * F), erbMean (E, -60.0f), power (F), erb (E), gains (E), binNorm (F), g (F);
    for (int f = 0; f < F; ++f)
    {
        spectrum[2 * (size_t) f] = 0.01f * (float) ((f * 37) % 11 + 1);
        spectrum[2 * (size_t) f + 1] = -0.003f * (float) (f % 5);
    }
    for (int e = 0; e < E; ++e)
        gains[(size_t) e] = 0.1f + 0.8f * (float) ((e * 13) % E) / (float) E;
    tsn::computeBinNorm (m.data(), F, E, binNorm.data());
    tsn::erbFeatures (spectrum.data(), rows, 0.5f, 40.0f, erbMean.data(), power.data(), erb.data());
    tsn::maskToBinGains (gains.data(), rows, binNorm.data(), g.data());
    for (int e = 0; e < E; ++e)
    {
        // The reference sums over the whole matrix column, so a stretch that dropped a nonzero
        // weight would fail here.
        double energy = 0.0;
        for (int f = 0; f < F; ++f)
            energy += (double) power[(size_t) f] * m[(size_t) f * E + (size_t) e];
        const double x = 10.0 * std::log10 (energy + 1e-10), mean = 0.5 * x + 0.5 * -60.0;
        EXPECT_NEAR (erbMean[(size_t) e], mean, 1e-3) << e;
        EXPECT_NEAR (erb[(size_t) e], (x - mean) / 40.0, 1e-4) << e;
    }
    for (int f = 0; f < F; ++f)
    {
        double s = 0.0;
        for (int e = 0; e < E; ++e)
            s += (double) gains[(size_t) e] * m[(size_t) f * E + (size_t) e];
        // Each bin gain must equal the matrix-weighted sum of band gains times its norm; tolerance
        // turns relative above 1.
        EXPECT_NEAR (g[(size_t) f], s * binNorm[(size_t) f], 1e-5 * std::max (1.0, s * binNorm[(size_t) f])) << f;
    }
}

TEST (TsnFeatures, ComplexFeaturesCompressMagnitudeAndKeepPhase)
{
    std::vector<float> spec (2 * F, 0.0f), specMean (256, 0.5f), lf (512);
    spec[2 * 3] = 3.0f;
    spec[2 * 3 + 1] = -4.0f; // magnitude 5
    // Smoothing and exponent are both 0.5 here, so magnitude 5 compresses to sqrt(5) and the mean
    // moves halfway from 0.5 to it.
    tsn::complexFeatures (spec.data(), 256, 0.5f, 0.5f, specMean.data(), lf.data());
    const float c = std::sqrt (5.0f);
    EXPECT_FLOAT_EQ (specMean[3], 0.5f * c + 0.25f);
    // Each part keeps its share of the magnitude (3/5, -4/5) scaled to the compressed magnitude
    // and divided by the new mean plus 0.0001; imaginary features sit 256 entries later.
    EXPECT_NEAR (lf[3], 3.0f / 5.0f * c / (specMean[3] + 0.0001f), 1e-5f);
    EXPECT_NEAR (lf[256 + 3], -4.0f / 5.0f * c / (specMean[3] + 0.0001f), 1e-5f);
}

TEST (TsnFeatures, MaskOfOnesPoolsToUnityAndSilentBandsTakeThePlainMean)
{
    auto m = rectangularMatrix();
    for (int e = 0; e < E; ++e)
        m[(size_t) 480 * E + (size_t) e] = 0.0f; // the Nyquist bin has no filter
    std::vector<float> binNorm (F), g (F), ones (E, 1.0f), spec (2 * F, 0.0f), bands (ErbBank::numBands);
    tsn::computeBinNorm (m.data(), F, E, binNorm.data());
    // A row with no weights is expected to get the norm 1e6.
    EXPECT_FLOAT_EQ (binNorm[480], 1000000.0f);
    tsn::maskToBinGains (ones.data(), tsn::ErbRows::of (m.data(), F, E), binNorm.data(), g.data());
    for (int f = 0; f < 480; ++f)
        EXPECT_FLOAT_EQ (g[(size_t) f], 1.0f) << f;

    for (int f = 0; f < 480; ++f)
        spec[2 * (size_t) f] = 0.01f;
    const auto bank = ErbBank::build();
    // No band feeds bin 480, so its power and gain are set by hand; every pooled bin is then 1 and
    // every band must pool to 1.
    spec[2 * 480] = 0.01f;
    g[480] = 1.0f;
    tsn::poolBandGains (g.data(), spec.data(), bank, bands.data());
    for (float b : bands)
        EXPECT_FLOAT_EQ (b, 1.0f);

    // Band 19 (bins 68 to 79): zero power gives the plain mean; one loud bin dominates otherwise.
    for (int k = 68; k < 80; ++k)
    {
        spec[2 * (size_t) k] = 0.0f;
        g[(size_t) k] = (float) (k - 68) / 11.0f;
    }
    tsn::poolBandGains (g.data(), spec.data(), bank, bands.data());
    EXPECT_FLOAT_EQ (bands[19], 0.5f);
    // Bin 79 (gain 1) is made far louder than bin 68 (gain 0), the rest of the band silent, so the
    // pooled gain lands within 1e-5 of 1.
    spec[2 * 79] = 1.0f;
    spec[2 * 68] = 1e-3f;
    tsn::poolBandGains (g.data(), spec.data(), bank, bands.data());
    EXPECT_NEAR (bands[19], 1.0f, 1e-5f);
}
} // namespace

TEST (TsnFeatures, PartsBeyondTheLimitCountAsTheLimitAndKeepTheMeansFinite)
{
    const auto m = rectangularMatrix();
    const auto rows = tsn::ErbRows::of (m.data(), F, E);
    const auto features = [&] (float part, std::vector<float>& erbMean, std::vector<float>& specMean)
    {
        // Bin 300 lies outside the 256 complex bins, so its part reaches only the ERB features;
        // out holds E ERB features then 512 complex ones.
        std::vector<float> spec (2 * F, 0.01f), power (F), out (E + 512);
        spec[2 * 7] = part;
        spec[2 * 300 + 1] = -part;
        tsn::erbFeatures (spec.data(), rows, 0.9f, 40.0f, erbMean.data(), power.data(), out.data());
        tsn::complexFeatures (spec.data(), 256, 0.9f, 0.6f, specMean.data(), out.data() + E);
        return out;
    };
    for (const float part : {1e20f, 3.4e38f})
    {
        std::vector<float> erbA (E, -60.0f), specA (256, 0.001f), erbB (erbA), specB (specA);
        const auto beyond = features (part, erbA, specA);
        const auto atLimit = features (tsn::spectrumLimit, erbB, specB);
        // Exact equality of features and both updated means shows a part beyond the limit is
        // handled as the limit itself; 3.4e38 is near float's maximum, where squaring overflows.
        EXPECT_EQ (beyond, atLimit) << part;
        EXPECT_EQ (erbA, erbB) << part;
        EXPECT_EQ (specA, specB) << part;
        for (const float v : beyond)
            ASSERT_TRUE (std::isfinite (v)) << part;
    }
}
