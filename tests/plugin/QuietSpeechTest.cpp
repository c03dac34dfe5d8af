// Quiet, continuous speech in noise must not be taken for silence: the idle gate may not close on a
// voice because it is quiet. Speech at −35 dBFS peaks in white noise 10 dB below its active level keeps
// its speech component within 3 dB in every mode.

#include "SignalPathTestRig.h"

#include <gtest/gtest.h>
#include <juce_dsp/juce_dsp.h>

#include <cmath>
#include <random>
#include <vector>

namespace
{
std::vector<std::vector<float>> spectra (const std::vector<float>& x, size_t from)
{
    juce::dsp::FFT fft (10);
    std::vector<std::vector<float>> frames;
    std::vector<float> work (2048);
    for (size_t pos = from; pos + 960 <= x.size(); pos += 960)
    {
        std::fill (work.begin(), work.end(), 0.0f);
        for (int n = 0; n < 960; ++n)
            work[(size_t) n] = x[pos + (size_t) n] *
                               (0.5f - 0.5f * std::cos (2.0f * juce::MathConstants<float>::pi * (float) n / 960.0f));
        fft.performFrequencyOnlyForwardTransform (work.data());
        std::vector<float> power (513);
        for (int k = 0; k < 513; ++k)
            power[(size_t) k] = work[(size_t) k] * work[(size_t) k];
        frames.push_back (power);
    }
    return frames;
}
} // namespace

TEST (QuietSpeech, KeptWithinThreeDecibelsInNoiseInEveryMode)
{
    auto clean = signal_test::readQualityClip ("clean.wav");
    ASSERT_FALSE (clean.empty());
    float peak = 0.0f;
    for (float v : clean)
        peak = std::max (peak, std::abs (v));
    double active = 0.0;
    for (auto& v : clean)
    {
        v *= std::pow (10.0f, -35.0f / 20.0f) / peak;
        active += (double) v * v;
    }
    const double speechRms = std::sqrt (active / (double) clean.size());

    std::mt19937 rng (7);
    std::normal_distribution<float> gauss;
    std::vector<float> noise (clean.size()), mixture (clean.size());
    for (size_t i = 0; i < clean.size(); ++i)
    {
        // 10 dB below the speech's mean level over the whole clip (pauses included), so below its
        // active level too: a fair voice in a noisy room.
        noise[i] = gauss (rng) * (float) (speechRms * std::pow (10.0, -10.0 / 20.0));
        mixture[i] = clean[i] + noise[i];
    }

    const size_t warmUp = 3 * 48000; // the gate learns the level from the first speech it hears
    const auto s = spectra (clean, warmUp), n = spectra (noise, warmUp), x = spectra (mixture, warmUp);
    const struct
    {
        const char* name;
        int engine, latency;
    } modes[] = {{"LOW CPU", 0, 0}, {"HIGH CPU", 1, 0}, {"LOW latency", 0, 1}};
    for (const auto& mode : modes)
    {
        const auto y = spectra (signal_test::renderOffline (mixture, mode.engine, mode.latency), warmUp);
        double in = 0.0, out = 0.0;
        for (size_t f = 0; f < s.size(); ++f)
            for (size_t k = 0; k < 513; ++k)
                if (s[f][k] > 3.16f * n[f][k]) // cells where the speech dominates by 5 dB
                {
                    in += x[f][k];
                    out += y[f][k];
                }
        ASSERT_GT (in, 0.0);
        EXPECT_LT (10.0 * std::log10 (in / out), 3.0) << mode.name;
    }
}
