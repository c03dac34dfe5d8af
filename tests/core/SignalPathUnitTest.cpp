// The signal path on its own, without the plug-in shell: a scripted worker stands in for the network.

#include "dsp/SignalPath.h"

#include <gtest/gtest.h>

#include <cmath>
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
