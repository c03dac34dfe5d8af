// Whole processBlock cost per second of stereo audio, for the three filter paths, with the inference
// worker running as in a host. Reported counter: CPU seconds spent per second of audio (1.0 = one full
// core), plus ns per sample per channel.
#include "plugin/PluginProcessor.h"

#include <benchmark/benchmark.h>
#include <juce_events/juce_events.h>

#include <memory>
#include <random>

namespace
{
struct Setup
{
    const char* engine;
    int engineType, latencyMode;
};

void setParameter (TessalyProAudioProcessor& p, const char* id, float plain)
{
    auto* prm = p.parameters.getParameter (id);
    prm->setValueNotifyingHost (prm->convertTo0to1 (plain));
}

void processBlockCost (benchmark::State& state, int engineType, int latencyMode)
{
    const double rate = (double) state.range (0);
    const int block = 256;
    TessalyProAudioProcessor p;
    setParameter (p, "strength", 80.0f);
    setParameter (p, "dereverb_amount", 30.0f);
    setParameter (p, "engine_type", (float) engineType);
    setParameter (p, "latency_mode", (float) latencyMode);
    p.setPlayConfigDetails (2, 2, rate, block);
    p.prepareToPlay (rate, block);

    // One second of noise, cycled block by block.
    const int total = (int) rate;
    juce::AudioBuffer<float> source (2, total);
    std::mt19937 rng (5);
    std::uniform_real_distribution<float> d (-0.2f, 0.2f);
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < total; ++i)
            source.setSample (c, i, d (rng));

    juce::AudioBuffer<float> work (2, block);
    juce::MidiBuffer midi;
    int position = 0;
    for (auto _ : state)
    {
        for (int c = 0; c < 2; ++c)
            work.copyFrom (c, 0, source, c, position, block);
        p.processBlock (work, midi);
        benchmark::DoNotOptimize (work.getReadPointer (0)[0]);
        position = (position + block) % (total - block);
    }
    const double seconds = (double) state.iterations() * block / rate;
    state.counters["core_share"] =
        benchmark::Counter (seconds, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    state.counters["ns_per_sample_ch"] = benchmark::Counter ((double) state.iterations() * block * 2,
                                                             benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    p.releaseResources();
}

void lowCpu (benchmark::State& s)
{
    processBlockCost (s, 0, 0);
}
void highCpu (benchmark::State& s)
{
    processBlockCost (s, 1, 0);
}
void lowLatency (benchmark::State& s)
{
    processBlockCost (s, 0, 1);
}
} // namespace

// Both rate families: the 44.1 kHz members resample their analysis to 48 kHz and should cost what their
// 48 kHz counterparts cost.
void rates (benchmark::internal::Benchmark* b)
{
    for (int rate : {44100, 48000, 88200, 96000, 176400, 192000})
        b->Arg (rate);
}
BENCHMARK (lowCpu)->Apply (rates);
BENCHMARK (highCpu)->Apply (rates);
BENCHMARK (lowLatency)->Apply (rates);

// JUCE must be running for the processor and its worker thread.
int main (int argc, char** argv)
{
    juce::ScopedJuceInitialiser_GUI juce;
    benchmark::Initialize (&argc, argv);
    if (benchmark::ReportUnrecognizedArguments (argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
