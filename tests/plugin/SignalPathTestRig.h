#pragma once

#include "plugin/PluginProcessor.h"

#include <juce_audio_formats/juce_audio_formats.h>
#include <juce_audio_processors/juce_audio_processors.h>

#include <algorithm>
#include <memory>
#include <random>
#include <vector>

namespace signal_test
{
/** A processor that accepts any layout, so tests can build mono-in/stereo-out. */
struct AnyLayoutProcessor : TessalyProAudioProcessor
{
    bool isBusesLayoutSupported (const BusesLayout&) const override { return true; }
};

/** One prepared processor with helpers to set parameters and run blocks. */
struct Rig
{
    Rig (double rate, int blockSize, int ins = 2, int outs = 2) : processor (std::make_unique<AnyLayoutProcessor>())
    {
        processor->setPlayConfigDetails (ins, outs, rate, blockSize);
        processor->prepareToPlay (rate, blockSize);
    }

    ~Rig() { processor->releaseResources(); }

    void set (const char* id, float plainValue)
    {
        auto* p = processor->parameters.getParameter (id);
        p->setValueNotifyingHost (p->convertTo0to1 (plainValue));
    }

    void process (juce::AudioBuffer<float>& buffer)
    {
        juce::MidiBuffer midi;
        processor->processBlock (buffer, midi);
    }

    /** Stops the worker and publishes one fixed record, so every frame update reads the same data. */
    void freezeWorker (const FrameResult& record)
    {
        processor->worker.stop();
        auto& handOff = processor->worker.hopProcessor().handOff;
        auto& back = handOff.beginPublish();
        const int sequence = back.sequence;
        back = record;
        back.sequence = sequence;
        handOff.endPublish();
    }

    std::unique_ptr<AnyLayoutProcessor> processor;
};

inline juce::AudioBuffer<float> noise (int channels, int samples, unsigned seed, float level = 0.3f)
{
    juce::AudioBuffer<float> b (channels, samples);
    std::mt19937 rng (seed);
    std::uniform_real_distribution<float> d (-level, level);
    for (int c = 0; c < channels; ++c)
        for (int i = 0; i < samples; ++i)
            b.setSample (c, i, d (rng));
    return b;
}

/** A record as the network might publish it: varied band cuts, voiced, loud. */
inline FrameResult voicedRecord()
{
    auto r = FrameResult::initial();
    for (int k = 0; k < FrameResult::numBands; ++k)
        r.bandGain[(size_t) k] = 0.3f + 0.7f * (float) ((k * 5) % 8) / 7.0f;
    for (auto& p : r.inPower)
        p = 0.01f;
    r.vad = 0.8f;
    r.peak = 0.2f;
    return r;
}

/** A mono clip of tests/data/quality (held-out talkers and noises); empty when it cannot be read. */
inline std::vector<float> readQualityClip (const char* name)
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

/** An offline bounce as a host makes it: mono, program 0 at strength 100 in the given engine and
    latency mode, blocks of blockSize (the network answers every hop), the reported latency removed so
    that the output lines up with the input and has its length. */
inline std::vector<float> renderOffline (const std::vector<float>& input, int engine, int latencyMode,
                                         int blockSize = 512)
{
    Rig rig (48000.0, blockSize, 1, 1);
    rig.processor->setCurrentProgram (0);
    rig.processor->setNonRealtime (true);
    rig.set ("strength", 100.0f);
    rig.set ("engine_type", (float) engine);
    rig.set ("latency_mode", (float) latencyMode);
    rig.processor->prepareToPlay (48000.0, blockSize);
    const size_t latency = (size_t) std::max (0, rig.processor->getLatencySamples());

    std::vector<float> padded (input);
    padded.resize ((input.size() + latency + (size_t) blockSize - 1) / (size_t) blockSize * (size_t) blockSize, 0.0f);
    juce::AudioBuffer<float> block (1, blockSize);
    for (size_t pos = 0; pos < padded.size(); pos += (size_t) blockSize)
    {
        std::copy_n (padded.begin() + (long) pos, blockSize, block.getWritePointer (0));
        rig.process (block);
        std::copy_n (block.getReadPointer (0), blockSize, padded.begin() + (long) pos);
    }
    return {padded.begin() + (long) latency, padded.begin() + (long) (latency + input.size())};
}
} // namespace signal_test
