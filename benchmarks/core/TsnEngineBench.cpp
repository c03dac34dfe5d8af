#include "BlobWriter.h"
#include "neural/TsnEngine.h"
#include "neural/TsnMath.h"

#include <benchmark/benchmark.h>

#include <cmath>

namespace
{
/** One network hop on random weights and a changing random spectrum, on one thread. */
void BM_TsnEngineProcess (benchmark::State& state)
{
    const auto bytes = tsn::randomWeightBlob (1, 0x1234).bytes();
    tsn::TsnEngine engine;
    if (! engine.loadBlob (bytes.data(), bytes.size()).empty())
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
    const float film[4] = { 1.0f, 1.5f, 0.5f, 0.5f };
    size_t hop = 0;
    for (auto _ : state)
    {
        engine.process (spectra[hop++ & 7].data(), film, out);
        benchmark::DoNotOptimize (out.gains.data());
    }
    state.SetLabel (tsn::kernelName());
}
BENCHMARK (BM_TsnEngineProcess)->Unit (benchmark::kMicrosecond)->Repetitions (5)->ReportAggregatesOnly (true);
} // namespace
