// Per-sample cost of the signal path's filter banks and the tonal detector at the three supported rates.
// Reported counter: ns per sample per channel. Gains move every 10 ms frame, as in operation, so the
// smoothing and coefficient refresh run.
#include "dsp/FIRBandFilterBank.h"
#include "dsp/FirLayouts.h"
#include "dsp/GainSmoothing.h"
#include "dsp/LowBandFilterBank.h"
#include "dsp/PeakingCascadeFilterBank.h"
#include "dsp/RoomReverbDetector.h"
#include "dsp/TonalBandDetector.h"
#include "raster/ErbBank.h"

#include <benchmark/benchmark.h>

#include <array>
#include <cmath>
#include <memory>
#include <random>
#include <vector>

namespace
{
// Seed 1 gives the same ±0.3 uniform noise on every run, so banks and rates are compared on
// identical samples.
std::vector<float> noise (int n)
{
    std::mt19937 rng (1);
    std::uniform_real_distribution<float> d (-0.3f, 0.3f);
    std::vector<float> x ((size_t) n);
    for (auto& v : x)
        v = d (rng);
    return x;
}

/** Two alternating frame gain patterns in 0.05..1. */
float patternGain (int frame, int k)
{
    // (7k + 3·frame) mod 11 gives a step from 0 to 10, mapped to 0.05..1. For example, k=2 and
    // frame=1 give 17 mod 11 = 6, so 0.05 + 0.95·0.6 = 0.62. Each new frame shifts every band's
    // step by 3, so the gains keep moving.
    return 0.05f + 0.95f * (float) (((k * 7 + frame * 3) % 11)) / 10.0f;
}

std::array<float, 32> bandPattern (int frame)
{
    // The array is returned by value. Callers pass .data() of the temporary, which lives until the
    // end of the full expression containing setTargets.
    std::array<float, 32> g{};
    for (int k = 0; k < 32; ++k)
        g[(size_t) k] = patternGain (frame, k);
    return g;
}

template <typename Step, typename Frame>
void runFrames (benchmark::State& state, double rate, Step&& step, Frame&& frame)
{
    // One iteration is one 10 ms frame: 480 samples at 48 kHz, 960 at 96 kHz and 1920 at 192 kHz.
    const int frameLen = (int) (rate / 100.0);
    const auto x = noise (frameLen);
    int f = 0;
    float sink = 0.0f;
    for (auto _ : state)
    {
        // New targets arrive before the frame's samples, as a frame update does in operation, so
        // smoothing and coefficient refresh are timed too.
        frame (f++);
        for (int i = 0; i < frameLen; ++i)
            sink += step (x[(size_t) i]);
        benchmark::DoNotOptimize (sink);
    }
    // kIsRate divides the sample count by elapsed time and kInvert flips the result, giving time
    // per sample for one channel.
    state.counters["ns_per_sample"] = benchmark::Counter ((double) state.iterations() * frameLen,
                                                          benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void lowBand (benchmark::State& state)
{
    const double rate = (double) state.range (0);
    LowBandFilterBank bank;
    bank.prepare (rate, ErbBank::build());
    runFrames (
        state, rate, [&] (float x) { return bank.process (x); },
        [&] (int f) { bank.setTargets (bandPattern (f).data(), 32); });
}

void peaking (benchmark::State& state)
{
    const double rate = (double) state.range (0);
    auto bank = std::make_unique<PeakingCascadeFilterBank>();
    bank->prepare (rate, ErbBank::build());
    // The rise smoothing is set to 8 ms at this rate. peakingSettled leaves it as prepare set it.
    bank->riseCoef = GainSmoothing::coefficient (0.008, rate);
    // Entries from numControls on keep 1.0.
    std::vector<float> controls (PeakingCascadeFilterBank::numSections, 1.0f);
    runFrames (
        state, rate, [&] (float x) { return bank->process (x); },
        [&] (int f)
        {
            for (int k = 0; k < PeakingCascadeFilterBank::numControls; ++k)
                controls[(size_t) k] = patternGain (f, k / 8);
            bank->setTargets (controls.data(), (int) controls.size());
        });
}

void fir (benchmark::State& state)
{
    const double rate = (double) state.range (0);
    auto bank = std::make_unique<FIRBandFilterBank>();
    FirLayouts::prepare (*bank, rate, ErbBank::build());
    // The operating set is chosen and the bank reset before timing starts, so the runs measure
    // that layout.
    bank->activeSet = FirLayouts::operatingSet;
    bank->reset();
    runFrames (
        state, rate, [&] (float x) { return bank->process (x); },
        [&] (int f) { bank->setTargets (bandPattern (f).data(), 32); });
}

void detector (benchmark::State& state)
{
    const double rate = (double) state.range (0);
    TonalBandDetector d;
    d.prepare (rate, ErbBank::build());
    runFrames (
        state, rate,
        [&] (float x)
        {
            d.process (x);
            // One band's tonal gain is returned so the detector's work reaches sink. The detector
            // has no targets, so the frame hook is empty.
            return d.tonalGain[5];
        },
        [] (int) {});
}

// Times setTargets alone at 48 kHz, the per-frame coefficient solve, with no samples processed.
void peakingSolve (benchmark::State& state)
{
    auto bank = std::make_unique<PeakingCascadeFilterBank>();
    bank->prepare (48000.0, ErbBank::build());
    std::vector<float> controls (PeakingCascadeFilterBank::numSections, 1.0f);
    int f = 0;
    for (auto _ : state)
    {
        ++f;
        for (int k = 0; k < PeakingCascadeFilterBank::numControls; ++k)
            controls[(size_t) k] = patternGain (f, k / 8);
        bank->setTargets (controls.data(), (int) controls.size());
        benchmark::DoNotOptimize (bank->targetGain[10]);
    }
}

// One frame update of the room detector (once per 10 ms whatever the rate), on spectra of syllables that
// stop and start, so falls and chances are counted.
void roomDetector (benchmark::State& state)
{
    const auto erb = ErbBank::build();
    RoomReverbDetector d;
    d.reset();
    std::vector<std::array<float, ErbBank::numBins>> frames (25);
    for (size_t t = 0; t < frames.size(); ++t)
        for (size_t j = 0; j < ErbBank::numBins; ++j)
            frames[t][j] = std::pow (10.0f, (t < 15 ? 0.0f : -6.0f * (float) (t - 14)) - 0.001f * (float) j);
    size_t t = 0;
    for (auto _ : state)
    {
        d.update (frames[t].data(), erb);
        t = (t + 1) % frames.size();
        benchmark::DoNotOptimize (d.fallShare());
    }
}
} // namespace

BENCHMARK (lowBand)->Arg (48000)->Arg (96000)->Arg (192000);
BENCHMARK (peaking)->Arg (48000)->Arg (96000)->Arg (192000);
BENCHMARK (fir)->Arg (48000)->Arg (96000)->Arg (192000);
BENCHMARK (detector)->Arg (48000)->Arg (96000)->Arg (192000);
BENCHMARK (peakingSolve);
BENCHMARK (roomDetector);

namespace
{
// Targets are never set after prepare, so this measures the cascade with its gains at rest.
void peakingSettled (benchmark::State& state)
{
    const double rate = (double) state.range (0);
    auto bank = std::make_unique<PeakingCascadeFilterBank>();
    bank->prepare (rate, ErbBank::build());
    runFrames (
        state, rate, [&] (float x) { return bank->process (x); }, [] (int) {});
}
} // namespace
BENCHMARK (peakingSettled)->Arg (48000);
