// The signal path on its own, without the plug-in shell: a scripted worker stands in for the network.

#include "dsp/SignalPath.h"

#include "FilterResponse.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <vector>

namespace
{
/** Publishes one fixed record and counts what the path feeds it. */
struct ScriptedWorker : WorkerPort
{
    FrameResult record = FrameResult::initial();
    int pushed = 0, frames = 0;
    std::vector<float> stream;

    bool pushSample (float x) noexcept override
    {
        if (stream.size() < stream.capacity())
            stream.push_back (x);
        return ++pushed % 480 == 0;
    }
    void waitForResult() noexcept override {}
    bool readLatest (FrameResult& out) noexcept override
    {
        ++frames;
        out = record;
        return true;
    }
    void setDereverbAmount (float) noexcept override {}
};

void processSeconds (SignalPath& path, double rate, double seconds)
{
    std::vector<float> left (256, 0.01f), right (256, -0.01f);
    float* channels[] = {left.data(), right.data()};
    for (int done = 0; done < (int) (seconds * rate); done += 256)
        path.process (channels, 2, 256);
}
/** A voiced record whose enhancement cuts -40 dB notches into the spectrum. */
FrameResult notchRecord()
{
    FrameResult r = FrameResult::initial();
    r.dfActive = 1;
    r.vad = 0.9f;
    r.gainFloor = 0.0f;
    r.peak = 0.3f;
    for (int j = 0; j < FrameResult::numDfBins; ++j)
    {
        r.inPowerAligned[(size_t) j] = 1e-4f;
        r.outPower[(size_t) j] = j % 40 < 4 ? 1e-8f : 1e-4f;
    }
    return r;
}

/** Worst deviation in dB from flat, up to 12.8 kHz, of the cascade once its gains reach their targets. */
double worstCascadeDeviationDb (const PeakingCascadeFilterBank& settling)
{
    auto bank = std::make_unique<PeakingCascadeFilterBank> (settling);
    bank->currentGain = bank->targetGain;
    bank->process (0.0f); // coefficients for those gains
    bank->reset();
    const auto h = test_response::impulseResponse (16384, [&] (float x) { return bank->process (x); });
    double worst = 0.0;
    for (double hz = 25.0; hz < 12800.0; hz += 25.0)
        worst = std::max (worst, std::abs (test_response::magnitudeDb (h, hz, bank->sampleRate)));
    return worst;
}
} // namespace

// Hosts prepare again when the rate or block size changes; the banks' 8 ms rise time must follow.
TEST (SignalPathUnit, RiseTimeFollowsEveryPrepare)
{
    ScriptedWorker worker;
    SignalPath path (worker);
    for (double rate : {48000.0, 96000.0, 192000.0, 48000.0})
    {
        SCOPED_TRACE (rate);
        path.prepare (rate, 256, 2);
        processSeconds (path, rate, 0.01);
        const float expected = (float) std::exp (-1.0 / (0.008 * rate));
        for (int c = 0; c < 2; ++c)
        {
            EXPECT_FLOAT_EQ (path.channel (c).lowBand.riseCoef, expected);
            EXPECT_FLOAT_EQ (path.channel (c).peaking.riseCoef, expected);
            EXPECT_FLOAT_EQ (path.channel (c).fir.riseCoef, expected);
        }
    }
}

// The 44.1 kHz family reaches the analysis at 48 kHz: exactly 480 analysis samples and one frame update
// per 10 ms of host audio (441, 882, 1764 host samples), at 88.2 and 176.4 kHz after decimating.
TEST (SignalPathUnit, FortyFourPointOneFamilyKeepsTheTenMillisecondRhythm)
{
    for (int factor : {1, 2, 4})
    {
        const double rate = 44100.0 * factor;
        SCOPED_TRACE (rate);
        ScriptedWorker worker;
        SignalPath path (worker);
        path.prepare (rate, 441, 1);
        ASSERT_TRUE (path.rateSupported());
        std::vector<float> block ((size_t) (441 * factor), 0.01f);
        float* channels[] = {block.data()};
        for (int hop = 0; hop < 100; ++hop)
            path.process (channels, 1, 441 * factor);
        EXPECT_EQ (worker.pushed, 48000);
        EXPECT_EQ (worker.frames, 100);
    }
}

// A 1 kHz tone at 44.1 kHz arrives in the analysis as the same tone at 48 kHz: nothing folded back,
// nothing lost in the pass band.
TEST (SignalPathUnit, ResampledAnalysisIsTheSameToneAt48kHz)
{
    ScriptedWorker worker;
    worker.stream.reserve (48000);
    SignalPath path (worker);
    path.prepare (44100.0, 441, 1);
    std::vector<float> tone (44100);
    for (size_t n = 0; n < tone.size(); ++n)
        tone[n] = 0.5f * (float) std::sin (2.0 * M_PI * 1000.0 * (double) n / 44100.0);
    float* channels[] = {tone.data()};
    path.process (channels, 1, (int) tone.size());
    ASSERT_EQ (worker.stream.size(), 48000u);

    // Fit a 1 kHz sine (any phase: the filter's delay) to the second half and measure the residual.
    double cc = 0.0, cs = 0.0, energy = 0.0;
    for (size_t m = 24000; m < 48000; ++m)
    {
        const double w = 2.0 * M_PI * 1000.0 * (double) m / 48000.0;
        cc += worker.stream[m] * std::cos (w);
        cs += worker.stream[m] * std::sin (w);
        energy += (double) worker.stream[m] * worker.stream[m];
    }
    cc /= 12000.0;
    cs /= 12000.0;
    double residual = 0.0;
    for (size_t m = 24000; m < 48000; ++m)
    {
        const double w = 2.0 * M_PI * 1000.0 * (double) m / 48000.0;
        const double e = worker.stream[m] - (cc * std::cos (w) + cs * std::sin (w));
        residual += e * e;
    }
    EXPECT_NEAR (std::sqrt (cc * cc + cs * cs), 0.5, 0.005);
    EXPECT_LT (10.0 * std::log10 (residual / energy), -60.0);
}

// At strength 0 the first-order split gives the input back bit for bit, at every processed rate.
TEST (SignalPathUnit, StrengthZeroIsBitExactInLowCpuAtEveryRate)
{
    for (double rate : {44100.0, 48000.0, 88200.0, 96000.0, 176400.0, 192000.0})
    {
        SCOPED_TRACE (rate);
        ScriptedWorker worker;
        SignalPath path (worker);
        SignalPathParameters p;
        p.strengthPercent = 0.0f;
        path.setParameters (p);
        path.prepare (rate, 256, 1);
        std::vector<float> x (256);
        bool same = true;
        for (int block = 0; block < 400; ++block)
        {
            for (size_t n = 0; n < x.size(); ++n)
                x[n] = 0.3f * (float) std::sin (0.01 * (double) (block * 256 + (int) n)) * (float) ((n * 7919) % 13) /
                       13.0f;
            const auto input = x;
            float* channels[] = {x.data()};
            path.process (channels, 1, 256);
            same = same && x == input;
        }
        EXPECT_TRUE (same);
    }
}

// The HIGH CPU solve is spread over the samples after its frame, so the block that completes a frame
// does not carry it: the section targets stay as they were at the frame update and arrive, exactly as an
// immediate solve of the same controls would give them, on every channel 128 samples later.
TEST (SignalPathUnit, PeakingSolveIsSpreadOverTheSamplesAfterItsFrame)
{
    ScriptedWorker worker;
    worker.record = notchRecord();
    SignalPath path (worker); // spread by default
    SignalPathParameters p;
    p.engineType = 1.0f;
    path.setParameters (p);
    path.prepare (48000.0, 1, 2);

    float left = 0.0f, right = 0.0f;
    float* channels[] = {&left, &right};
    auto samples = [&] (int n)
    {
        for (int i = 0; i < n; ++i)
        {
            left = 0.01f * (float) (i % 7);
            right = -left;
            path.process (channels, 2, 1);
        }
    };

    samples (4 * 480 + 479); // the sample before the fifth frame update
    auto expected = std::make_unique<PeakingCascadeFilterBank> (path.channel (0).peaking);
    const auto before = expected->targetGain;
    samples (1);
    ASSERT_EQ (path.channel (0).frameCount, 0);
    EXPECT_EQ (path.channel (0).peaking.targetGain, before);
    EXPECT_EQ (path.channel (1).peaking.targetGain, before);

    const auto& controls = path.channel (0).binTarget;
    expected->setTargets (controls.data(), (int) controls.size());
    ASSERT_NE (expected->targetGain, before);
    samples (127);
    EXPECT_EQ (path.channel (0).peaking.targetGain, before);
    samples (1);
    EXPECT_EQ (path.channel (0).peaking.targetGain, expected->targetGain);
    EXPECT_EQ (path.channel (1).peaking.targetGain, expected->targetGain);
}

// Strength 0 after a stretch of deep cuts leaves the HIGH CPU cascade flat within ten frames.
TEST (SignalPathUnit, HighCpuAtStrengthZeroIsFlatAgainAfterCuts)
{
    ScriptedWorker worker;
    worker.record = notchRecord();
    SignalPath path (worker);
    SignalPathParameters p;
    p.engineType = 1.0f;
    path.setParameters (p);
    path.prepare (48000.0, 240, 2);
    std::vector<float> left (240, 0.0f), right (240, 0.0f);
    float* channels[] = {left.data(), right.data()};
    for (int block = 0; block < 2 * 30; ++block) // 30 frames
        path.process (channels, 2, 240);
    ASSERT_GT (worstCascadeDeviationDb (path.channel (0).peaking), 10.0);

    p.strengthPercent = 0.0f;
    path.setParameters (p);
    for (int block = 0; block < 2 * 11; ++block) // ten frames and the hop their solve is spread over
        path.process (channels, 2, 240);
    for (int c = 0; c < 2; ++c)
        EXPECT_LE (worstCascadeDeviationDb (path.channel (c).peaking), 0.1) << "channel " << c;
}

namespace
{
/** A record from a pause in a noisy room: no voice, every band cut by 20 dB. */
FrameResult pauseRecord()
{
    FrameResult r = FrameResult::initial();
    r.dfActive = 1;
    r.vad = 0.0f;
    r.gainFloor = 0.0f;
    r.peak = 0.001f;
    r.bandGain.fill (0.1f);
    for (int j = 0; j < FrameResult::numDfBins; ++j)
    {
        r.inPowerAligned[(size_t) j] = 1e-6f;
        r.outPower[(size_t) j] = 1e-8f;
    }
    return r;
}

/** Level change in dB of path's output against its input over [from, from + length) of the input,
    the output read latency samples later. */
struct LevelProbe
{
    std::vector<float> in, out;
    double changeDb (int from, int length, int latency) const
    {
        double ei = 1e-30, eo = 1e-30;
        for (int n = from; n < from + length; ++n)
        {
            ei += (double) in[(size_t) n] * in[(size_t) n];
            eo += (double) out[(size_t) (n + latency)] * out[(size_t) (n + latency)];
        }
        return 10.0 * std::log10 (eo / ei);
    }
};

/** Renders in (mono, 64-sample blocks) through a path whose worker only ever reports pauses. */
LevelProbe renderThroughPauses (const std::vector<float>& in, float engine, float latencyMode, int& latency)
{
    ScriptedWorker worker;
    worker.record = pauseRecord();
    SignalPath path (worker);
    SignalPathParameters p;
    p.engineType = engine;
    p.latencyMode = latencyMode;
    path.setParameters (p);
    path.prepare (48000.0, 64, 1);
    LevelProbe probe{in, in};
    for (size_t at = 0; at + 64 <= probe.out.size(); at += 64)
    {
        float* channels[] = {probe.out.data() + at};
        path.process (channels, 1, 64);
    }
    latency = path.latencySamples();
    return probe;
}

/** The three engines as the parameters choose them. */
const struct
{
    const char* mode;
    float engine, latencyMode;
} pathModes[] = {{"LOW CPU", 0.0f, 0.0f}, {"HIGH CPU", 1.0f, 0.0f}, {"LOW latency", 0.0f, 1.0f}};

float noiseSample (uint32_t& state)
{
    state = state * 1664525u + 1013904223u;
    return (float) ((double) (state >> 8) / 8388608.0 - 1.0);
}
} // namespace

// The first sound after a pause is let through before any frame update could have heard it: in every
// engine the first 10 ms of a word keep their level although the frame gains still cut by 20 dB, while
// steady noise, however loud, never opens the banks, and neither does the rest of the word.
TEST (SignalPathUnit, OnsetAfterAPauseOpensTheBanksBeforeTheFrameGainsKnow)
{
    constexpr int onsetAt = 48000, length = 96000;
    uint32_t seed = 1;
    std::vector<float> word (length), noise (length);
    for (int n = 0; n < length; ++n)
    {
        const float hiss = 0.0003f * noiseSample (seed); // -70 dBFS: the pause
        noise[(size_t) n] = 0.1f * noiseSample (seed);
        word[(size_t) n] = hiss + (n >= onsetAt ? 0.1f * (float) std::sin (0.0655 * n) : 0.0f);
    }
    for (const auto& m : pathModes)
    {
        SCOPED_TRACE (m.mode);
        int latency = 0;
        const auto w = renderThroughPauses (word, m.engine, m.latencyMode, latency);
        EXPECT_GT (w.changeDb (onsetAt, 480, latency), -1.5);
        EXPECT_LT (w.changeDb (onsetAt + 4800, 4800, latency), -15.0) << "the word's later hops follow the frames";
        const auto n = renderThroughPauses (noise, m.engine, m.latencyMode, latency);
        for (int at = 9600; at + 480 <= length - latency; at += 480)
            ASSERT_LT (n.changeDb (at, 480, latency), -15.0) << "steady noise opened the banks at " << at;
    }
}

// A rise that barely clears the noise floor is as likely the noise itself (babble, a door) as a voice,
// so it opens the banks only until the next frame update, while a word that stands far above the noise
// keeps them open until the third: 5 to 20 ms after such a weak onset the frame gains cut again.
TEST (SignalPathUnit, OnsetThatBarelyClearsTheNoiseOpensOnlyUntilTheNextFrame)
{
    constexpr int onsetAt = 48000, length = 60000;
    constexpr float noiseAmplitude = 0.003f; // uniform: power amplitude^2 / 3, about -55 dBFS
    const auto renderRise = [&] (double riseDb, float engine, float latencyMode, int& latency)
    {
        const double noisePower = noiseAmplitude * noiseAmplitude / 3.0;
        const auto toneAmplitude = (float) std::sqrt (2.0 * (std::pow (10.0, riseDb / 10.0) - 1.0) * noisePower);
        uint32_t seed = 5;
        std::vector<float> in (length);
        for (int n = 0; n < length; ++n)
            in[(size_t) n] = noiseAmplitude * noiseSample (seed) +
                             (n >= onsetAt ? toneAmplitude * (float) std::sin (0.0655 * n) : 0.0f);
        return renderThroughPauses (in, engine, latencyMode, latency);
    };
    for (const auto& m : pathModes)
    {
        SCOPED_TRACE (m.mode);
        int latency = 0;
        const auto clear = renderRise (32.0, m.engine, m.latencyMode, latency);
        const auto weak = renderRise (19.0, m.engine, m.latencyMode, latency);
        for (const auto* probe : {&clear, &weak})
            EXPECT_GT (probe->changeDb (onsetAt, 240, latency), -3.0) << "both open at once, not at the pause's -20 dB";
        const double clearLater = clear.changeDb (onsetAt + 720, 240, latency);
        const double weakLater = weak.changeDb (onsetAt + 720, 240, latency);
        EXPECT_GT (clearLater, -1.5);
        EXPECT_LT (weakLater, clearLater - 6.0);
    }
}
