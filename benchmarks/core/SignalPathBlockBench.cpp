// Block cost of the whole signal path in HIGH CPU at 64-sample stereo blocks, as a host with a small
// buffer calls it. A frame update lands in one block of every seven or eight, so besides the mean the
// worst block matters. Counters, per block in this thread's CPU time: mean_us, median_us, worst_us (the
// costliest place in the cycle of blocks and hops, by its median over the cycles: what the path does,
// without another process's preemption), worst_ratio (worst_us / mean_us) and max_us (the single
// costliest block measured, preemption included).
#include "dsp/SignalPath.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <ctime>
#include <numeric>
#include <random>
#include <vector>

namespace
{
/** Publishes a new record every hop whose gains move as speech-like enhancement would: cuts that come
    and go across the spectrum. */
struct MovingWorker : WorkerPort
{
    FrameResult record = FrameResult::initial();
    int pushed = 0;

    bool pushSample (float) noexcept override
    {
        if (++pushed % raster::hopSize != 0)
            return false;
        const int hop = pushed / raster::hopSize;
        record.dfActive = 1;
        record.vad = 0.9f;
        record.gainFloor = 0.0f;
        record.peak = 0.3f;
        ++record.sequence;
        for (int k = 0; k < FrameResult::numBands; ++k)
            record.bandGain[(size_t) k] = 0.1f + 0.9f * (float) ((k * 5 + hop * 3) % 9) / 8.0f;
        for (int j = 0; j < FrameResult::numBins; ++j)
            record.inPower[(size_t) j] = 1e-4f;
        for (int j = 0; j < FrameResult::numDfBins; ++j)
        {
            record.inPowerAligned[(size_t) j] = 1e-4f;
            const float g = 0.02f + 0.98f * (float) ((j / 6 + hop * 7) % 13) / 12.0f;
            record.outPower[(size_t) j] = 1e-4f * g * g;
        }
        return true;
    }
    void waitForResult() noexcept override {}
    bool readLatest (FrameResult& out) noexcept override
    {
        out = record;
        return true;
    }
    void setDereverbAmount (float) noexcept override {}
};

double threadMicros() noexcept
{
    timespec t{};
    clock_gettime (CLOCK_THREAD_CPUTIME_ID, &t);
    return (double) t.tv_sec * 1e6 + (double) t.tv_nsec * 1e-3;
}

void signalPathHighCpuBlocks (benchmark::State& state)
{
    const double rate = (double) state.range (0);
    const int blockSize = 64;
    MovingWorker worker;
    SignalPath path (worker);
    path.spreadPeakingSolve (state.range (1) != 0);
    SignalPathParameters p;
    p.engineType = 1.0f;
    path.setParameters (p);
    path.prepare (rate, blockSize, 2);

    std::mt19937 rng (3);
    std::uniform_real_distribution<float> d (-0.3f, 0.3f);
    std::vector<float> left ((size_t) blockSize), right ((size_t) blockSize);
    float* channels[] = {left.data(), right.data()};
    auto block = [&]
    {
        for (int i = 0; i < blockSize; ++i)
        {
            left[(size_t) i] = d (rng);
            right[(size_t) i] = d (rng);
        }
        path.process (channels, 2, blockSize);
    };
    for (int i = 0; i < (int) (rate / blockSize); ++i) // one second to settle the gains
        block();

    // Blocks and hops line up again after this many blocks (the hop is 480 analysis samples).
    const int hostHop = raster::hopSize * (int) (rate / 48000.0);
    const int cycle = std::lcm (blockSize, hostHop) / blockSize;

    std::vector<double> micros;
    micros.reserve (1 << 20);
    for (auto _ : state)
    {
        const double t0 = threadMicros();
        block();
        const double t1 = threadMicros();
        benchmark::DoNotOptimize (left[0]);
        if (micros.size() < micros.capacity())
            micros.push_back (t1 - t0);
    }
    if (micros.size() < (size_t) cycle)
        return;
    double sum = 0.0;
    for (double m : micros)
        sum += m;

    // Blocks at the same place in the cycle of blocks and hops do the same work; the median over the
    // cycles at each place drops the blocks another process preempted, and the costliest place is the
    // worst block the path itself makes.
    double worst = 0.0;
    std::vector<double> atPlace;
    for (int place = 0; place < cycle; ++place)
    {
        atPlace.clear();
        for (size_t i = (size_t) place; i < micros.size(); i += (size_t) cycle)
            atPlace.push_back (micros[i]);
        std::nth_element (atPlace.begin(), atPlace.begin() + (long) atPlace.size() / 2, atPlace.end());
        worst = std::max (worst, atPlace[atPlace.size() / 2]);
    }

    std::sort (micros.begin(), micros.end());
    state.counters["mean_us"] = sum / (double) micros.size();
    state.counters["median_us"] = micros[micros.size() / 2];
    state.counters["worst_us"] = worst;
    state.counters["worst_ratio"] = worst / (sum / (double) micros.size());
    state.counters["max_us"] = micros.back();
}
} // namespace

// Second argument: 1 spreads the solve over the samples after its frame (the default), 0 solves in the
// frame's block.
BENCHMARK (signalPathHighCpuBlocks)
    ->Args ({48000, 0})
    ->Args ({48000, 1})
    ->Args ({96000, 0})
    ->Args ({96000, 1})
    ->Unit (benchmark::kMicrosecond);
