#include "BlobWriter.h"
#include "neural/TsnEngine.h"
#include "neural/TsnMath.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <vector>

namespace
{
/** One network hop on random weights and a changing random spectrum, on one thread. */
void BM_TsnEngineProcess (benchmark::State& state)
{
    tsn::selectKernels (state.range (0) != 0); // 1: widest kernels of this processor, 0: baseline x86-64
    const auto bytes = tsn::randomWeightBlob (1, 0x1234).bytes();
    tsn::TsnEngine engine;
    if (!engine.loadBlob (bytes.data(), bytes.size()).empty())
    {
        state.SkipWithError ("blob");
        return;
    }
    engine.bindWeights();
    tsn::Outputs out;
    engine.prepareOutputs (out);

    std::vector<std::vector<float>> spectra (8, std::vector<float> (962));
    uint32_t r = 12345;
    for (auto& s : spectra)
        for (float& v : s)
        {
            r = r * 1664525u + 1013904223u;
            v = ((float) (r >> 8) / 16777216.0f - 0.5f) * 0.02f;
        }
    const float film[4] = {1.0f, 1.5f, 0.5f, 0.5f};
    size_t hop = 0;
    for (auto _ : state)
    {
        engine.process (spectra[hop++ & 7].data(), film, out);
        benchmark::DoNotOptimize (out.gains.data());
    }
    state.SetLabel (tsn::kernelName());
    tsn::selectKernels (true);
}
BENCHMARK (BM_TsnEngineProcess)
    ->Arg (1)
    ->Arg (0)
    ->Unit (benchmark::kMicrosecond)
    ->Repetitions (5)
    ->ReportAggregatesOnly (true);
} // namespace

namespace
{
/** Packed weights 64-byte aligned, as the engine keeps them: each panel row one cache line. */
struct AlignedPanels
{
    AlignedPanels (const std::vector<float>& w, int in, int out) : storage (tsn::packedWeightCount (in, out) + 16)
    {
        data = storage.data() + ((64 - reinterpret_cast<uintptr_t> (storage.data()) % 64) % 64) / sizeof (float);
        tsn::packWeights (w.data(), in, out, data);
    }
    std::vector<float> storage;
    float* data = nullptr;
};

/** The engine's two product shapes: the recurrent step (one vector, 112 -> 336) and a batched input
    projection (sixteen positions, 80 -> 336). */
void BM_LinearPacked (benchmark::State& state)
{
    const int in = (int) state.range (0), out = 336, count = (int) state.range (1);
    const std::vector<float> w ((size_t) (in * out), 0.01f);
    const AlignedPanels p (w, in, out);
    std::vector<float> b ((size_t) out, 0.1f), x ((size_t) (in * count), 0.5f), y ((size_t) (out * count));
    for (auto _ : state)
    {
        tsn::linearPacked (p.data, b.data(), in, out, x.data(), in, y.data(), out, count);
        benchmark::DoNotOptimize (y.data());
    }
    state.counters["MAC/ns"] =
        benchmark::Counter ((double) in * out * count * (double) state.iterations(), benchmark::Counter::kIsRate);
}
BENCHMARK (BM_LinearPacked)->Args ({112, 1})->Args ({80, 16});
} // namespace

namespace
{
/** One step of the intra recurrence: both directions' 112 -> 336 recurrent products in one pass. */
void BM_LinearPackedPair (benchmark::State& state)
{
    const int in = 112, out = 336;
    const std::vector<float> w ((size_t) (in * out), 0.01f);
    const AlignedPanels pa (w, in, out), pb (w, in, out);
    std::vector<float> b ((size_t) out, 0.1f), xa ((size_t) in, 0.5f), xb ((size_t) in, 0.25f), ya ((size_t) out),
        yb ((size_t) out);
    for (auto _ : state)
    {
        tsn::linearPackedPair (pa.data, b.data(), xa.data(), ya.data(), pb.data, b.data(), xb.data(), yb.data(), in,
                               out);
        benchmark::DoNotOptimize (ya.data());
        benchmark::DoNotOptimize (yb.data());
    }
    state.counters["MAC/ns"] =
        benchmark::Counter (2.0 * in * out * (double) state.iterations(), benchmark::Counter::kIsRate);
}
BENCHMARK (BM_LinearPackedPair);
} // namespace
