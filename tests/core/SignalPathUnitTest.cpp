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
    int pushed = 0;

    bool pushSample (float) noexcept override { return ++pushed % 480 == 0; }
    void waitForResult() noexcept override {}
    bool readLatest (FrameResult& out) noexcept override
    {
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

// The HIGH CPU solve is spread over the hop after its frame, so the block that completes a frame does
// not carry it: the section targets stay as they were at the frame update and arrive, exactly as an
// immediate solve of the same controls would give them, on every channel before the next frame.
TEST (SignalPathUnit, PeakingSolveIsSpreadOverTheHopAfterItsFrame)
{
    ScriptedWorker worker;
    worker.record = notchRecord();
    SignalPath path (worker);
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
    samples (479);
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
