// Absurd input must not outlive itself: after a burst of NaN, infinities, 1e20 or denormals the output
// stays finite and, two seconds later, is the same as the render of the speech without the burst.

#include "SignalPathTestRig.h"

#include <gtest/gtest.h>
#include <juce_audio_formats/juce_audio_formats.h>

#include <cmath>
#include <limits>
#include <vector>

namespace
{
std::vector<float> cleanSpeech (int samples)
{
    juce::WavAudioFormat wav;
    const juce::File file (juce::String (TESSALY_TEST_DATA_DIR) + "/quality/clean.wav");
    std::unique_ptr<juce::AudioFormatReader> reader (wav.createReaderFor (file.createInputStream().release(), true));
    if (reader == nullptr)
        return {};
    juce::AudioBuffer<float> buffer (1, samples);
    buffer.clear();
    reader->read (&buffer, 0, std::min (samples, (int) reader->lengthInSamples), 0, true, false);
    return std::vector<float> (buffer.getReadPointer (0), buffer.getReadPointer (0) + samples);
}

/** Renders mono input offline (the network answers every hop), in 256-sample blocks. */
std::vector<float> render (const std::vector<float>& input, int engine, int latency)
{
    signal_test::Rig rig (48000.0, 256, 1, 1);
    rig.processor->setNonRealtime (true);
    rig.set ("strength", 100.0f);
    rig.set ("engine_type", (float) engine);
    rig.set ("latency_mode", (float) latency);
    rig.processor->prepareToPlay (48000.0, 256);
    std::vector<float> out (input.size());
    juce::AudioBuffer<float> block (1, 256);
    for (size_t pos = 0; pos + 256 <= input.size(); pos += 256)
    {
        std::copy (input.begin() + (long) pos, input.begin() + (long) pos + 256, block.getWritePointer (0));
        rig.process (block);
        std::copy (block.getReadPointer (0), block.getReadPointer (0) + 256, out.begin() + (long) pos);
    }
    return out;
}

struct Burst
{
    const char* name;
    float value;
};
} // namespace

TEST (BadInputRecovery, OutputFiniteAndBackToNormalTwoSecondsAfterABurst)
{
    constexpr int rate = 48000, lead = rate, burstLength = rate / 10;
    const auto speech = cleanSpeech (5 * rate);
    ASSERT_FALSE (speech.empty());
    std::vector<float> alone ((size_t) (lead + burstLength), 0.0f);
    alone.insert (alone.end(), speech.begin(), speech.end());

    const Burst bursts[] = {{"1e20", 1e20f},
                            {"+-inf", std::numeric_limits<float>::infinity()},
                            {"nan", std::numeric_limits<float>::quiet_NaN()},
                            {"float max", std::numeric_limits<float>::max()},
                            {"denormal", std::numeric_limits<float>::denorm_min()}};
    const struct
    {
        const char* name;
        int engine, latency;
    } modes[] = {{"LOW CPU", 0, 0}, {"HIGH CPU", 1, 0}, {"LOW latency", 0, 1}};

    for (const auto& mode : modes)
    {
        const auto reference = render (alone, mode.engine, mode.latency);
        for (const auto& burst : bursts)
        {
            SCOPED_TRACE (std::string (mode.name) + ", burst of " + burst.name);
            auto input = alone;
            for (int i = 0; i < burstLength; ++i)
                input[(size_t) (lead + i)] = (i % 2 == 0 ? 1.0f : -1.0f) * burst.value;
            const auto out = render (input, mode.engine, mode.latency);

            bool finite = true;
            for (float v : out)
                finite = finite && std::isfinite (v);
            EXPECT_TRUE (finite);

            double error = 0.0, energy = 0.0;
            for (size_t i = (size_t) (lead + burstLength + 2 * rate); i < out.size(); ++i)
            {
                error += ((double) out[i] - reference[i]) * ((double) out[i] - reference[i]);
                energy += (double) reference[i] * reference[i];
            }
            EXPECT_LT (10.0 * std::log10 ((error + 1e-30) / energy), -15.0);
        }
    }
}
