// How deep the LOW latency FIR bank can cut one band while its neighbours pass, at each rate. Its 511
// taps (127 of look-ahead, 383 of tail) span a fixed number of samples, so the higher the rate the
// coarser they resolve: the lowest ERB bands then cannot be cut on their own. The manual states these
// limits.

#include "dsp/FIRBandFilterBank.h"
#include "dsp/FirLayouts.h"
#include "raster/ErbBank.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <memory>

namespace
{
/** Response at hz of the whole bank with band b at gain g and every other band at 1. */
double cutDepthDb (const FIRBandFilterBank& fir, int b, double hz, double rate, float g)
{
    const auto& set = fir.sets[FirLayouts::operatingSet];
    std::complex<double> sum;
    for (int n = 0; n < set.taps; ++n)
    {
        double tap = 0.0;
        for (int k = 0; k < set.bands; ++k)
            tap += (k == b ? g : 1.0f) * set.coefficients[(size_t) k][(size_t) n];
        sum += tap * std::polar (1.0, -2.0 * M_PI * hz / rate * n);
    }
    return 20.0 * std::log10 (std::abs (sum) + 1e-30);
}
} // namespace

TEST (FirBandSeparation, CutDepthPerBandAtEachRate)
{
    const auto erb = ErbBank::build();
    // The cut reached at the centre of a band whose gain is at the bank's floor while every other band
    // passes; the first band from which every band reaches 20 dB is what the manual quotes.
    const struct
    {
        double rate;
        int firstBandCutBy20Db; ///< from this band up every band can be cut by at least 20 dB
    } rows[] = {{48000.0, 17}, {96000.0, 21}, {192000.0, 26}};
    for (const auto& row : rows)
    {
        auto fir = std::make_unique<FIRBandFilterBank>();
        FirLayouts::prepare (*fir, row.rate, erb);
        int firstGood = -1;
        for (int b = 0; b < 32; ++b)
        {
            const double lo = b == 0 ? 0.0 : erb.upperHz[(size_t) b - 1];
            const double hi = b == 31 ? row.rate / 2 : erb.upperHz[(size_t) b];
            const double depth = cutDepthDb (*fir, b, 0.5 * (lo + hi), row.rate, 0.0025f);
            if (depth > -20.0)
                firstGood = -1;
            else if (firstGood < 0)
                firstGood = b;
        }
        EXPECT_EQ (firstGood, row.firstBandCutBy20Db)
            << row.rate << " Hz: from " << erb.upperHz[(size_t) firstGood - 1] << " Hz up";
    }
}
