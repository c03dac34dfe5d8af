// The shipped network, end to end: the real processor with its embedded weights renders a held-out noisy
// clip (talkers and noises never used in training) and must clean it by a clear margin in every engine
// mode, without taking the voice down on the clean version of the same clip. A broken export, a weights
// blob the engine refuses, or an engine or filter-bank regression all fail here.

#include "TessalyResources.h"
#include "plugin/PluginProcessor.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <vector>

namespace
{
constexpr double rate = 48000.0;
constexpr int warmUpSamples = 3 * 48000; // the clip's first 3 s let the idle gate learn the speech level
constexpr int hop = 480;

std::vector<float> readClip (const char* name)
{
    const juce::File file (juce::String (TESSALY_TEST_DATA_DIR) + "/quality/" + name);
    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatReader> reader (wav.createReaderFor (file.createInputStream().release(), true));
    if (reader == nullptr)
        return {};
    juce::AudioBuffer<float> buffer (1, (int) reader->lengthInSamples);
    reader->read (&buffer, 0, buffer.getNumSamples(), 0, true, false);
    return {buffer.getReadPointer (0), buffer.getReadPointer (0) + buffer.getNumSamples()};
}

struct Mode
{
    const char* name;
    int engine, latency;
};

/** Offline render as a host would bounce it: mono, 512-sample blocks, program 0 at strength 100, the
    reported latency removed so the output lines up with the input. */
std::vector<float> render (const std::vector<float>& input, const Mode& mode)
{
    TessalyProAudioProcessor processor;
    juce::AudioProcessor::BusesLayout layout;
    layout.inputBuses.add (juce::AudioChannelSet::mono());
    layout.outputBuses.add (juce::AudioChannelSet::mono());
    EXPECT_TRUE (processor.setBusesLayout (layout));
    processor.setCurrentProgram (0);
    const auto set = [&] (const char* id, float value)
    {
        auto* p = processor.parameters.getParameter (id);
        p->setValueNotifyingHost (p->convertTo0to1 (value));
    };
    set ("strength", 100.0f);
    set ("engine_type", (float) mode.engine);
    set ("latency_mode", (float) mode.latency);

    constexpr int block = 512;
    processor.setNonRealtime (true);
    processor.setRateAndBufferSizeDetails (rate, block);
    processor.prepareToPlay (rate, block);
    const int latency = std::max (0, processor.getLatencySamples());

    std::vector<float> output;
    const size_t total = input.size() + (size_t) latency;
    juce::AudioBuffer<float> buffer (1, block);
    juce::MidiBuffer midi;
    for (size_t fed = 0; fed < total; fed += block)
    {
        const int n = (int) std::min ((size_t) block, total - fed);
        buffer.clear();
        for (int i = 0; i < n; ++i)
            if (fed + (size_t) i < input.size())
                buffer.setSample (0, i, input[fed + (size_t) i]);
        juce::AudioBuffer<float> view (buffer.getArrayOfWritePointers(), 1, n);
        processor.processBlock (view, midi);
        output.insert (output.end(), view.getReadPointer (0), view.getReadPointer (0) + n);
    }
    processor.releaseResources();
    return {output.begin() + latency, output.begin() + latency + (long) input.size()};
}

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
    const auto clean = readClip ("clean.wav");
    const auto noisy = readClip ("noisy.wav");
    ASSERT_EQ (clean.size(), noisy.size());
    ASSERT_GT (clean.size(), (size_t) warmUpSamples);
    const double before = siSdr (clean, noisy, warmUpSamples);

    // Margins: about half of what this clip measured with the shipped weights (+1.6, +1.1 and +1.75 dB
    // SI-SDR; -0.9, -0.2 and -0.8 dB level on clean speech), so that only a real regression trips them.
    // Passing audio through scores +0 dB.
    struct Case
    {
        Mode mode;
        double minGainDb, minCleanLevelDb;
    };
    const Case cases[] = {
        {{"LOW CPU", 0, 0}, 0.8, -1.8},
        {{"HIGH CPU", 1, 0}, 0.55, -1.2},
        {{"LOW latency", 0, 1}, 0.85, -1.8},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.mode.name);
        const auto enhanced = render (noisy, c.mode);
        const double gain = siSdr (clean, enhanced, warmUpSamples) - before;
        EXPECT_GE (gain, c.minGainDb) << "SI-SDR " << before << " dB in, improvement " << gain << " dB";

        const auto cleanOut = render (clean, c.mode);
        const double levelChange = activeLevelDb (cleanOut, warmUpSamples) - activeLevelDb (clean, warmUpSamples);
        EXPECT_GE (levelChange, c.minCleanLevelDb) << "clean speech level change " << levelChange << " dB";
    }
}
