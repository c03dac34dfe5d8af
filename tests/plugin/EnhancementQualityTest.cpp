// The shipped network, end to end: the real processor with its embedded weights renders a held-out noisy
// clip (talkers and noises never used in training) and must clean it by a clear margin in every engine
// mode, without taking the voice down on the clean version of the same clip. A broken export, a weights
// blob the engine refuses, or an engine or filter-bank regression all fail here.

#include "SignalPathTestRig.h"
#include "TessalyResources.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <vector>

namespace
{
constexpr int warmUpSamples = 3 * 48000; // the clip's first 3 s let the idle gate learn the speech level
constexpr int hop = 480;

struct Mode
{
    const char* name;
    int engine, latency;
};

/** Scale-invariant signal-to-distortion ratio in dB over samples [from, end). */
double siSdr (const std::vector<float>& reference, const std::vector<float>& estimate, size_t from)
{
    double meanRef = 0, meanEst = 0;
    const double n = (double) (reference.size() - from);
    for (size_t i = from; i < reference.size(); ++i)
    {
        meanRef += reference[i];
        meanEst += estimate[i];
    }
    meanRef /= n;
    meanEst /= n;
    double dot = 0, refPower = 0;
    for (size_t i = from; i < reference.size(); ++i)
    {
        dot += (estimate[i] - meanEst) * (reference[i] - meanRef);
        refPower += (reference[i] - meanRef) * (reference[i] - meanRef);
    }
    const double scale = dot / (refPower + 1e-20);
    double target = 0, error = 0;
    for (size_t i = from; i < reference.size(); ++i)
    {
        const double t = scale * (reference[i] - meanRef);
        const double e = (estimate[i] - meanEst) - t;
        target += t * t;
        error += e * e;
    }
    return 10.0 * std::log10 ((target + 1e-20) / (error + 1e-20));
}

/** Active speech level in dB: mean power of the 10 ms hops within 30 dB of the loudest. */
double activeLevelDb (const std::vector<float>& x, size_t from)
{
    std::vector<double> hops;
    for (size_t start = from; start + hop <= x.size(); start += hop)
    {
        double power = 0;
        for (size_t i = start; i < start + hop; ++i)
            power += (double) x[i] * x[i];
        hops.push_back (power / hop + 1e-20);
    }
    const double loudest = *std::max_element (hops.begin(), hops.end());
    double sum = 0;
    int count = 0;
    for (double p : hops)
        if (p > loudest * 1e-3)
        {
            sum += p;
            ++count;
        }
    return 10.0 * std::log10 (sum / count);
}
} // namespace

TEST (EnhancementQuality, TheWeightsShippedInThePlugInAreTheTrainedBlob)
{
    int size = 0;
    const char* data = TessalyResources::getNamedResource ("tessaly_weights_tsnw", size);
    ASSERT_NE (data, nullptr);
    EXPECT_EQ (size, 2366301);
}

TEST (EnhancementQuality, HeldOutNoisySpeechGetsCleanerAndCleanSpeechKeepsItsLevel)
{
    const auto clean = signal_test::readQualityClip ("clean.wav");
    const auto noisy = signal_test::readQualityClip ("noisy.wav");
    ASSERT_EQ (clean.size(), noisy.size());
    ASSERT_GT (clean.size(), (size_t) warmUpSamples);
    const double before = siSdr (clean, noisy, warmUpSamples);

    // SI-SDR margins: a little over half of what this clip measures with the shipped weights (+1.40, +0.98
    // and +1.60 dB), so that only a real regression trips them; passing audio through scores +0 dB. Clean
    // speech (it measures -0.07, -0.00 and -0.05 dB) may lose no more than the product allows, 0.5 dB.
    struct Case
    {
        Mode mode;
        double minGainDb, minCleanLevelDb;
    };
    const Case cases[] = {
        {{"LOW CPU", 0, 0}, 0.8, -0.5},
        {{"HIGH CPU", 1, 0}, 0.55, -0.5},
        {{"LOW latency", 0, 1}, 0.85, -0.5},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.mode.name);
        const auto enhanced = signal_test::renderOffline (noisy, c.mode.engine, c.mode.latency);
        const double gain = siSdr (clean, enhanced, warmUpSamples) - before;
        EXPECT_GE (gain, c.minGainDb) << "SI-SDR " << before << " dB in, improvement " << gain << " dB";

        const auto cleanOut = signal_test::renderOffline (clean, c.mode.engine, c.mode.latency);
        const double levelChange = activeLevelDb (cleanOut, warmUpSamples) - activeLevelDb (clean, warmUpSamples);
        EXPECT_GE (levelChange, c.minCleanLevelDb) << "clean speech level change " << levelChange << " dB";
    }
}
