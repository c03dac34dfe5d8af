// Many instances in real time, as a mix with a cleaner on every dialogue track runs them: N processors,
// each with its own inference worker, called one after another on one audio thread for every block,
// paced by the clock like a sound card. Reports the share of a core the whole process used (audio
// thread and workers), the audio thread's mean and worst period, the periods whose processing alone
// took longer than a block lasts (periods_over_budget: the plug-ins' own fault), and the periods that
// finished after their deadline for any reason (deadlines_missed: also counts late wake-ups, which on a
// virtual machine follow from time the hypervisor takes; see worst_lateness_us).
//
//   tessaly_many_instances [--instances 16] [--rate 48000] [--block 64] [--seconds 60]
//                          [--engine low-cpu|high-cpu|low-latency]
//
// The audio thread asks for real-time scheduling (SCHED_FIFO) as hosts do, and says whether it got it.
// The input is noise whose level follows a syllable rhythm, different per instance, so the gains move.
#include "plugin/PluginProcessor.h"

#include <juce_events/juce_events.h>

#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace
{
struct Options
{
    int instances = 16;
    double rate = 48000.0;
    int block = 64;
    double seconds = 60.0;
    std::string engine = "low-cpu";
};

bool parse (int argc, char** argv, Options& o)
{
    for (int i = 1; i + 1 < argc; i += 2)
    {
        const std::string key = argv[i], value = argv[i + 1];
        if (key == "--instances")
            o.instances = std::stoi (value);
        else if (key == "--rate")
            o.rate = std::stod (value);
        else if (key == "--block")
            o.block = std::stoi (value);
        else if (key == "--seconds")
            o.seconds = std::stod (value);
        else if (key == "--engine")
            o.engine = value;
        else
            return false;
    }
    return (argc % 2) == 1 && o.instances > 0 && o.block > 0 && o.seconds > 0.0 && o.rate >= 8000.0 &&
           (o.engine == "low-cpu" || o.engine == "high-cpu" || o.engine == "low-latency");
}

void setParameter (TessalyProAudioProcessor& p, const char* id, float plain)
{
    auto* prm = p.parameters.getParameter (id);
    prm->setValueNotifyingHost (prm->convertTo0to1 (plain));
}

double cpuSeconds (clockid_t clock)
{
    timespec t{};
    clock_gettime (clock, &t);
    return (double) t.tv_sec + (double) t.tv_nsec * 1e-9;
}

/** Ten seconds of stereo noise whose level rises and falls four times a second. */
juce::AudioBuffer<float> makeInput (double rate, unsigned seed)
{
    const int n = (int) (10.0 * rate);
    juce::AudioBuffer<float> b (2, n);
    std::mt19937 rng (seed);
    std::normal_distribution<float> d (0.0f, 1.0f);
    for (int i = 0; i < n; ++i)
    {
        const double t = (double) i / rate;
        const float envelope = 0.02f + 0.15f * (float) std::pow (std::sin (M_PI * 4.0 * t + seed), 2.0);
        const float common = d (rng);
        for (int c = 0; c < 2; ++c)
            b.setSample (c, i, envelope * (0.8f * common + 0.2f * d (rng)));
    }
    return b;
}
} // namespace

int main (int argc, char** argv)
{
    Options o;
    if (!parse (argc, argv, o))
    {
        std::fprintf (stderr,
                      "usage: %s [--instances N] [--rate HZ] [--block SAMPLES] [--seconds S] "
                      "[--engine low-cpu|high-cpu|low-latency]\n",
                      argv[0]);
        return 2;
    }
    juce::ScopedJuceInitialiser_GUI juce;

    std::vector<std::unique_ptr<TessalyProAudioProcessor>> processors;
    std::vector<juce::AudioBuffer<float>> inputs;
    for (int k = 0; k < o.instances; ++k)
    {
        auto p = std::make_unique<TessalyProAudioProcessor>();
        setParameter (*p, "strength", 80.0f);
        setParameter (*p, "engine_type", o.engine == "high-cpu" ? 1.0f : 0.0f);
        setParameter (*p, "latency_mode", o.engine == "low-latency" ? 1.0f : 0.0f);
        p->setPlayConfigDetails (2, 2, o.rate, o.block);
        p->prepareToPlay (o.rate, o.block);
        processors.push_back (std::move (p));
        inputs.push_back (makeInput (o.rate, (unsigned) k + 1));
    }

    // Two seconds before the measurement: workers load their networks on their first hop, and the first
    // blocks fault in memory.
    {
        juce::AudioBuffer<float> warm (2, o.block);
        juce::MidiBuffer none;
        for (int n = 0; n < (int) (2.0 * o.rate / o.block); ++n)
            for (int k = 0; k < o.instances; ++k)
            {
                for (int c = 0; c < 2; ++c)
                    warm.copyFrom (c, 0, inputs[(size_t) k], c, n * o.block % (inputs[0].getNumSamples() - o.block),
                                   o.block);
                processors[(size_t) k]->processBlock (warm, none);
            }
        std::this_thread::sleep_for (std::chrono::milliseconds (200));
    }

    sched_param sp{};
    sp.sched_priority = 70;
    const bool realtime = pthread_setschedparam (pthread_self(), SCHED_FIFO, &sp) == 0;

    const long periods = (long) (o.seconds * o.rate / o.block);
    const auto period = std::chrono::nanoseconds ((long long) (1e9 * o.block / o.rate));
    juce::AudioBuffer<float> work (2, o.block);
    juce::MidiBuffer midi;
    const int inputLength = inputs[0].getNumSamples();
    int position = 0;

    std::vector<double> periodMicros;
    periodMicros.reserve ((size_t) periods);
    long missed = 0, overBudget = 0;
    double worstLateMicros = 0.0;
    double worstInstanceMicros = 0.0;

    std::vector<int> sequenceAtStart;
    for (auto& p : processors)
    {
        FrameResult r = FrameResult::initial();
        p->worker.readLatest (r);
        sequenceAtStart.push_back (r.sequence);
    }
    const double processCpu0 = cpuSeconds (CLOCK_PROCESS_CPUTIME_ID);
    const double audioCpu0 = cpuSeconds (CLOCK_THREAD_CPUTIME_ID);
    const auto start = std::chrono::steady_clock::now();
    for (long n = 0; n < periods; ++n)
    {
        const auto due = start + (n + 1) * period;
        const auto t0 = std::chrono::steady_clock::now();
        for (int k = 0; k < o.instances; ++k)
        {
            const auto i0 = std::chrono::steady_clock::now();
            for (int c = 0; c < 2; ++c)
                work.copyFrom (c, 0, inputs[(size_t) k], c, position, o.block);
            processors[(size_t) k]->processBlock (work, midi);
            const auto i1 = std::chrono::steady_clock::now();
            worstInstanceMicros =
                std::max (worstInstanceMicros, std::chrono::duration<double, std::micro> (i1 - i0).count());
        }
        const auto t1 = std::chrono::steady_clock::now();
        periodMicros.push_back (std::chrono::duration<double, std::micro> (t1 - t0).count());
        if (t1 - t0 > period)
            ++overBudget;
        if (t1 > due)
        {
            ++missed;
            worstLateMicros = std::max (worstLateMicros, std::chrono::duration<double, std::micro> (t1 - due).count());
        }
        else
            std::this_thread::sleep_until (due);
        position += o.block;
        if (position + o.block > inputLength)
            position = 0;
    }
    const double wall = std::chrono::duration<double> (std::chrono::steady_clock::now() - start).count();
    const double processCpu = cpuSeconds (CLOCK_PROCESS_CPUTIME_ID) - processCpu0;
    const double audioCpu = cpuSeconds (CLOCK_THREAD_CPUTIME_ID) - audioCpu0;

    // Hops the workers published against hops the audio fed them: a worker that fell behind skips hops
    // and its instance applies older gains (the audio itself never waits for it).
    const double hopsFed = o.seconds * 100.0;
    double fewestPublished = 1e30;
    for (size_t k = 0; k < processors.size(); ++k)
    {
        FrameResult r = FrameResult::initial();
        processors[k]->worker.readLatest (r);
        fewestPublished = std::min (fewestPublished, (double) (r.sequence - sequenceAtStart[k]));
    }

    std::vector<double> sorted = periodMicros;
    std::sort (sorted.begin(), sorted.end());
    double sum = 0.0;
    for (double m : periodMicros)
        sum += m;
    const double budget = 1e6 * o.block / o.rate;

    std::printf (
        "{\"instances\": %d, \"rate\": %.0f, \"block\": %d, \"engine\": \"%s\", \"audio_seconds\": %.1f, "
        "\"wall_seconds\": %.1f, \"realtime_scheduling\": %s,\n"
        " \"process_core_share\": %.3f, \"audio_thread_core_share\": %.3f, \"worker_core_share\": %.3f,\n"
        " \"period_budget_us\": %.1f, \"period_mean_us\": %.1f, \"period_median_us\": %.1f, "
        "\"period_p999_us\": %.1f, \"period_worst_us\": %.1f, \"instance_block_worst_us\": %.1f,\n"
        " \"periods\": %ld, \"periods_over_budget\": %ld, \"deadlines_missed\": %ld, \"worst_lateness_us\": %.1f, "
        "\"fewest_hops_published_share\": %.3f}\n",
        o.instances, o.rate, o.block, o.engine.c_str(), o.seconds, wall, realtime ? "true" : "false",
        processCpu / o.seconds, audioCpu / o.seconds, (processCpu - audioCpu) / o.seconds, budget,
        sum / (double) sorted.size(), sorted[sorted.size() / 2],
        sorted[(size_t) (0.999 * (double) (sorted.size() - 1))], sorted.back(), worstInstanceMicros, periods,
        overBudget, missed, worstLateMicros, std::min (1.0, fewestPublished / hopsFed));

    for (auto& p : processors)
        p->releaseResources();
    return 0;
}
