/*
 * Checks the analysis window, and checks that the streaming engine's spectrum is exactly twice the
 * network analysis. That network analysis must in turn match a windowed DFT, computed directly
 * over the previous and the current hop. After a reset, both must treat that previous hop as
 * zeros.
 */
#include "neural/SpectralAnalysis.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>

namespace
{
TEST (SpectralAnalysis, WindowIsPowerComplementaryAndSymmetric)
{
    const auto w = analysis::makeWindow();
    for (int n = 0; n < analysis::hopSize; ++n)
    {
        // Squared window values half a frame apart sum to one, so overlapping frames add back to
        // unit power; the second check makes the window mirror-symmetric about the frame centre.
        EXPECT_NEAR (w[(size_t) n] * w[(size_t) n] + w[(size_t) n + 480] * w[(size_t) n + 480], 1.0f, 1e-6f) << n;
        EXPECT_FLOAT_EQ (w[(size_t) n], w[(size_t) (959 - n)]);
    }
}

TEST (SpectralAnalysis, AnalysisAIsTwiceAnalysisBAndMatchesANaiveDft)
{
    // Full-scale 1 kHz sine: the centre of bin 20.
    std::vector<float> signal (960);
    for (size_t n = 0; n < signal.size(); ++n)
        signal[n] = (float) std::sin (2.0 * M_PI * 1000.0 * (double) n / 48000.0);

    DeepFilterEngine a;
    NetworkAnalysis b;
    // Two pushes of 240 samples complete one hop, so only the second reports a ready frame; the
    // 480-sample push then completes the next one.
    EXPECT_FALSE (a.push (signal.data(), 240));
    EXPECT_TRUE (a.push (signal.data() + 240, 240));
    EXPECT_TRUE (a.push (signal.data() + 480, 480));
    b.analyse (signal.data());
    const float* xb = b.analyse (signal.data() + 480);

    int loudest = 0;
    for (int k = 0; k < analysis::numBins; ++k)
    {
        EXPECT_EQ (a.re[(size_t) k], 2.0f * xb[2 * k]) << k;
        EXPECT_EQ (a.im[(size_t) k], 2.0f * xb[2 * k + 1]) << k;
        if (std::norm (std::complex<float> (a.re[(size_t) k], a.im[(size_t) k])) >
            std::norm (std::complex<float> (a.re[(size_t) loudest], a.im[(size_t) loudest])))
            loudest = k;
    }
    // At 48 kHz a 960-point frame spaces bins 50 Hz apart, so 1000 / 50 puts the tone in bin 20.
    EXPECT_EQ (loudest, 20);

    // X[k] = 1/960 sum frame[n] e^(-2 pi i k n / 960), computed directly in double.
    const auto w = analysis::makeWindow();
    for (int k : {0, 1, 19, 20, 21, 240, 480})
    {
        std::complex<double> sum;
        for (int n = 0; n < 960; ++n)
            sum += (double) (signal[(size_t) n] * w[(size_t) n]) * std::polar (1.0, -2.0 * M_PI * k * n / 960.0);
        sum /= 960.0;
        EXPECT_NEAR (xb[2 * k], sum.real(), 1e-6) << k;
        EXPECT_NEAR (xb[2 * k + 1], sum.imag(), 1e-6) << k;
    }

    // Resets clear the previous hop: the first frame after them has a silent first half.
    a.reset();
    b.reset();
    a.push (signal.data(), 480);
    // Both see zeros before the first hop, so bin 20 again differs by exactly the factor two.
    xb = b.analyse (signal.data());
    EXPECT_EQ (a.re[20], 2.0f * xb[40]);
}
} // namespace
