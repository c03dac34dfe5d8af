#include "dsp/FrameGainPolicy.h"
#include "dsp/ChannelSignalState.h"
#include "raster/ErbBank.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <vector>

namespace
{
/** A published record as the worker lays it out. */
struct Record
{
    float bandGain[32];
    float inPower[481];
    float outPower[256];
    float inPowerAligned[256];
    float vad = 0.3f;
    float gainFloor = 0.5f;
    uint8_t dfActive = 0;
    uint8_t silent = 0;
    float peak = 0.0f;
    int32_t sequence = 0;

    Record()
    {
        std::fill (std::begin (bandGain), std::end (bandGain), 1.0f);
        std::fill (std::begin (inPower), std::end (inPower), 0.0f);
        std::fill (std::begin (outPower), std::end (outPower), 0.0f);
        std::fill (std::begin (inPowerAligned), std::end (inPowerAligned), 0.0f);
    }
};

struct Fixture
{
    explicit Fixture (int numChannels = 1)
    {
        erb = ErbBank::build();
        policy.prepare (erb);
        for (int c = 0; c < numChannels; ++c)
        {
            states.push_back (std::make_unique<ChannelSignalState>());
            states.back()->lowBand.prepare (48000.0, erb);
            states.back()->peaking.prepare (48000.0, erb);
            channels.push_back (states.back().get());
        }
        tonal.fill (1.0f);
    }

    void run (const Record& r, const FrameGainSettings& s)
    {
        policy.update (FrameRecordView::of (r), s, tonal.data(), channels.data(), (int) channels.size());
    }

    ChannelSignalState& ch (int c = 0) { return *states[(size_t) c]; }

    ErbBank erb;
    FrameGainPolicy policy;
    std::vector<std::unique_ptr<ChannelSignalState>> states;
    std::vector<ChannelSignalState*> channels;
    std::array<float, 32> tonal{};
};

FrameGainSettings settings (float strength, float smoothMul, bool highCpu, float dereverb)
{
    FrameGainSettings s;
    s.strength = strength;
    s.smoothMul = smoothMul;
    s.highCpu = highCpu;
    s.dereverb = dereverb;
    return s;
}

/** A loud, voiced frame with everything cut by the network. */
Record cutFrame (float gain)
{
    Record r;
    std::fill (std::begin (r.bandGain), std::end (r.bandGain), gain);
    std::fill (std::begin (r.inPower), std::end (r.inPower), 1.0f);
    r.vad = 0.9f;
    r.peak = 0.3f;
    return r;
}
} // namespace

TEST (FrameGainPolicy, ZeroStrengthLeavesEveryTargetAtOne)
{
    for (bool highCpu : {false, true})
    {
        Fixture f;
        f.tonal[12] = 0.2f;
        for (int frame = 0; frame < 30; ++frame)
            f.run (cutFrame (0.1f), settings (0.0f, 1.0f, highCpu, 1.0f));
        for (float t : f.ch().bandTarget)
            EXPECT_EQ (t, 1.0f);
        if (highCpu)
            for (float t : f.ch().binTarget)
                EXPECT_EQ (t, 1.0f);
        EXPECT_EQ (f.policy.reverbPower[40], 0.0f); // dereverberation skipped
    }
}

TEST (FrameGainPolicy, RisesAreSlowedBySmoothMulAndFallsPassAtOnce)
{
    struct Row
    {
        float smoothMul, afterOneRise;
    };
    for (auto row : {Row{1.0f, 1.0f}, Row{1.001f, 1.0f}, Row{4.0f, 0.2f + 0.8f / 4.0f}, Row{2.0f, 0.6f}})
    {
        Fixture f;
        const auto s = settings (1.0f, row.smoothMul, false, 0.0f);
        f.run (cutFrame (0.2f), s);
        EXPECT_FLOAT_EQ (f.ch().bandTarget[10], 0.2f);
        f.run (cutFrame (1.0f), s);
        EXPECT_FLOAT_EQ (f.ch().bandTarget[10], row.afterOneRise) << row.smoothMul;
        EXPECT_FLOAT_EQ (f.ch().lowBand.targetGain[10], row.afterOneRise);
    }
}

TEST (FrameGainPolicy, DeepFilteredPowerSetsBandAndControlGains)
{
    Fixture f;
    auto r = cutFrame (1.0f);
    r.dfActive = 1;
    for (int j = 0; j < 256; ++j)
    {
        r.inPowerAligned[j] = 2.0f;
        r.outPower[j] = f.erb.bandOfBin (j) == 10 ? 0.5f : 2.0f; // a quarter of the power in band 10
    }
    f.run (r, settings (1.0f, 1.0f, true, 0.0f));
    EXPECT_FLOAT_EQ (f.ch().bandTarget[10], 0.5f);
    EXPECT_FLOAT_EQ (f.ch().bandTarget[9], 1.0f);
    EXPECT_FLOAT_EQ (f.ch().binTarget[(size_t) f.erb.start[10]], 0.5f);
    EXPECT_FLOAT_EQ (f.ch().binTarget[200], 1.0f);
    EXPECT_LT (f.ch().peaking.targetGain[(size_t) f.erb.start[10]], 0.95f); // the solver starts cutting
}

TEST (FrameGainPolicy, IdleGateClosesFromTheTwentiethSilentFrame)
{
    Fixture f;
    Record quiet; // a silent hop as the network path publishes it: no voice, zero peak
    quiet.vad = 0.0f;
    quiet.dfActive = 1;
    quiet.silent = 1;
    const auto s = settings (1.0f, 1.0f, false, 0.0f);
    for (int frame = 1; frame <= 19; ++frame)
    {
        f.run (quiet, s);
        ASSERT_EQ (f.policy.idleAmount, 0.0f) << frame;
    }
    f.run (quiet, s);
    EXPECT_FLOAT_EQ (f.policy.idleAmount, 0.08f);
    f.run (quiet, s);
    EXPECT_FLOAT_EQ (f.policy.idleAmount, 0.08f + 0.92f * 0.08f);
    for (int frame = 0; frame < 100; ++frame)
        f.run (quiet, s);
    EXPECT_NEAR (f.ch().bandTarget[10], 0.2f, 0.01f); // towards min(held gain, 0.2)

    // A voice that begins after the silence opens the gate on its first frame: the first syllable after
    // a pause carries much of what makes speech intelligible, and waiting for three frames cut it.
    ASSERT_GT (f.policy.idleAmount, 0.9f);
    Record first = cutFrame (1.0f);
    first.vad = 0.1f; // the network has not recognised the voice yet
    first.dfActive = 1;
    f.run (first, s);
    EXPECT_EQ (f.policy.idleAmount, 0.0f);
    EXPECT_GT (f.ch().bandTarget[10], 0.9f);
}

TEST (FrameGainPolicy, SteadyNoiseDoesNotCountAsAnOnset)
{
    Fixture f;
    Record noise; // the same level frame after frame, no voice
    noise.vad = 0.0f;
    noise.dfActive = 1;
    noise.peak = 0.02f;
    const auto s = settings (1.0f, 1.0f, false, 0.0f);
    for (int frame = 0; frame < 200; ++frame)
        f.run (noise, s);
    EXPECT_FALSE (f.policy.onset);
    EXPECT_GT (f.policy.idleAmount, 0.9f); // the gate closed on it as before
}

TEST (FrameGainPolicy, RecordsWithoutTheNetworkNeverCloseTheIdleGate)
{
    // Without an engine every record has unity gains, peak 0 and no flags: that is no evidence of
    // silence, so speech must not be gated down.
    for (bool highCpu : {false, true})
    {
        Fixture f;
        const Record fallback;
        const auto s = settings (1.0f, 1.0f, highCpu, 0.0f);
        for (int frame = 0; frame < 300; ++frame)
            f.run (fallback, s);
        EXPECT_EQ (f.policy.idleAmount, 0.0f);
        for (int k = 0; k < 32; ++k)
            EXPECT_FLOAT_EQ (f.ch().bandTarget[(size_t) k], 1.0f) << k;
    }
}

TEST (FrameGainPolicy, DereverberationOnlyAboveTheThreshold)
{
    for (float amount : {0.001f, 0.5f})
    {
        Fixture f;
        const auto s = settings (1.0f, 1.0f, false, amount);
        f.run (cutFrame (1.0f), s);
        auto tail = cutFrame (1.0f);
        std::fill (std::begin (tail.inPower), std::end (tail.inPower), 0.01f); // power collapses: reverberant tail
        f.run (tail, s);
        if (amount <= 0.001f)
        {
            EXPECT_EQ (f.policy.reverbPower[40], 0.0f);
            EXPECT_EQ (f.policy.reverbPeak[40], 0.0f);
            EXPECT_FLOAT_EQ (f.ch().bandTarget[20], 1.0f);
        }
        else
        {
            EXPECT_GT (f.policy.reverbPower[40], 0.0f);
            EXPECT_LT (f.policy.dereverbGain[40], 1.0f);
            EXPECT_LT (f.ch().bandTarget[20], 1.0f);
        }
    }
}

// A band is lowered as a reverberant tail by as much as its energy has decayed: a steady harmonic in
// one of its bins keeps it nearly open although the quiet bins around it have fallen, while a band
// whose every bin falls is cut.
TEST (FrameGainPolicy, DereverberationLowersABandByWhereItsEnergyIs)
{
    const struct
    {
        const char* name;
        bool harmonicStays;
        float atLeast, atMost;
    } cases[] = {{"harmonic holds", true, 0.9f, 1.0f}, {"whole band decays", false, 0.0f, 0.7f}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        Fixture f;
        const auto s = settings (1.0f, 1.0f, false, 1.0f);
        constexpr int band = 20;
        const int first = f.erb.start[band], width = f.erb.width[band];
        ASSERT_GE (width, 3);
        f.run (cutFrame (1.0f), s);
        auto later = cutFrame (1.0f);
        for (int j = first; j < first + width; ++j)
            later.inPower[j] = (c.harmonicStays && j == first + width / 2) ? 1.0f : 1e-4f;
        for (int frame = 0; frame < 6; ++frame)
            f.run (later, s);
        EXPECT_GE (f.ch().bandTarget[band], c.atLeast);
        EXPECT_LE (f.ch().bandTarget[band], c.atMost);
    }
}

// The same fall of a band is cut as a tail after the input has sounded like a room, and left alone
// after it has sounded dry (syllables that stop within a frame).
TEST (FrameGainPolicy, DereverberationActsOnlyAsFarAsTheInputSoundsLikeARoom)
{
    const struct
    {
        const char* name;
        float fallPerFrameDb;
        float atLeast, atMost;
    } cases[] = {{"after a room's decays", 2.0f, 0.0f, 0.7f}, {"after dry syllable ends", 60.0f, 0.95f, 1.0f}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        Fixture f;
        const auto s = settings (1.0f, 1.0f, false, 1.0f);
        for (int t = 0; t < 600; ++t)
        {
            const int phase = t % 25;
            const float db = phase < 15 ? 0.0f : std::max (-60.0f, -c.fallPerFrameDb * (float) (phase - 14));
            auto r = cutFrame (1.0f);
            std::fill (std::begin (r.inPower), std::end (r.inPower), std::pow (10.0f, db / 10.0f));
            f.run (r, s);
        }
        constexpr int band = 20;
        f.run (cutFrame (1.0f), s);
        auto later = cutFrame (1.0f);
        std::fill (std::begin (later.inPower), std::end (later.inPower), 1e-4f);
        for (int frame = 0; frame < 6; ++frame)
            f.run (later, s);
        EXPECT_GE (f.ch().bandTarget[band], c.atLeast);
        EXPECT_LE (f.ch().bandTarget[band], c.atMost);
    }
}

TEST (FrameGainPolicy, StereoGetsIdenticalGainsInEveryEngine)
{
    for (bool highCpu : {false, true})
    {
        Fixture f (2);
        f.tonal[15] = 0.3f;
        const auto s = settings (0.8f, 2.0f, highCpu, 0.4f);
        for (int frame = 0; frame < 40; ++frame)
        {
            auto r = cutFrame (frame % 7 == 0 ? 1.0f : 0.05f + 0.02f * (float) frame);
            r.dfActive = frame % 2;
            for (int j = 0; j < 256; ++j)
            {
                r.inPowerAligned[j] = 1.0f + (float) (j % 5);
                r.outPower[j] = 0.3f * (float) ((j + frame) % 4);
            }
            f.run (r, s);
        }
        EXPECT_EQ (f.ch (0).bandTarget, f.ch (1).bandTarget);
        EXPECT_EQ (f.ch (0).lowBand.targetGain, f.ch (1).lowBand.targetGain);
        if (highCpu)
        {
            EXPECT_EQ (f.ch (0).binTarget, f.ch (1).binTarget);
            EXPECT_EQ (f.ch (0).peaking.targetGain, f.ch (1).peaking.targetGain);
        }
    }
}
