#include "BlobWriter.h"
#include "neural/Df3HopProcessor.h"
#include "neural/TsnMath.h"

#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

namespace
{
/** The worker's whole hop (ring, analyses, network, pooling, deep filter, publishing) on speech-level
    noise, plus the audio thread's share: 480 pushes and one record copy. */
void BM_WorkerHop (benchmark::State& state)
{
    tsn::selectKernels (state.range (0) != 0); // 1: widest kernels of this processor, 0: baseline x86-64
    const auto blob = tsn::randomWeightBlob (1, 0x1234).bytes();
    auto proc = std::make_unique<Df3HopProcessor>();
    proc->registerBlob (blob.data(), blob.size());

    std::vector<float> signal (480 * 16);
    uint32_t r = 99;
    for (float& v : signal)
    {
        r = r * 1664525u + 1013904223u;
        v = ((float) (r >> 8) / 16777216.0f - 0.5f) * 0.05f;
    }
    FrameResult record;
    size_t hop = 0;
    for (auto _ : state)
    {
        const float* x = signal.data() + 480 * (hop++ & 15);
        for (int n = 0; n < 480; ++n)
            proc->handOff.push (x[n]);
        proc->service();
        proc->handOff.readLatest (record);
        benchmark::DoNotOptimize (record.bandGain.data());
    }
    if (proc->networkHopCount() == 0)
        state.SkipWithError ("the network never ran");
    state.SetLabel (tsn::kernelName());
    tsn::selectKernels (true);
}
BENCHMARK (BM_WorkerHop)
    ->Arg (1)
    ->Arg (0)
    ->Unit (benchmark::kMicrosecond)
    ->Repetitions (5)
    ->ReportAggregatesOnly (true);
} // namespace
