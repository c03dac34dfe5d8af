#pragma once

#include "plugin/PluginProcessor.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <memory>
#include <random>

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
} // namespace signal_test
