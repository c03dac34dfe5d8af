/*
 * Builds prepared processors through the Rig helper at a chosen rate, layout and block size, sets
 * parameters, feeds seeded noise through processBlock and checks the signal path's channel states,
 * decimation, latency, meters and output samples. Several tests stop the worker and publish one
 * fixed record, so that the output depends only on the samples fed in. The latency tests follow a
 * switch through its fade-out, the change at a block start and the fade-in, and show that the host
 * hears of the new latency only through the message thread or an explicit report call.
 */
#include "SignalPathTestRig.h"

#include <gtest/gtest.h>

#include <cmath>

using signal_test::Rig;

namespace
{
// Compares bit patterns with memcmp, so a one-ULP difference fails; the bypass and block-size
// tests need exact identity, not closeness.
bool sameSamples (const juce::AudioBuffer<float>& a, const juce::AudioBuffer<float>& b)
{
    // Shapes are checked first so that memcmp never reads past the end of the shorter buffer.
    if (a.getNumChannels() != b.getNumChannels() || a.getNumSamples() != b.getNumSamples())
        return false;
    for (int c = 0; c < a.getNumChannels(); ++c)
        if (std::memcmp (a.getReadPointer (c), b.getReadPointer (c), sizeof (float) * (size_t) a.getNumSamples()) != 0)
            return false;
    return true;
}
} // namespace

// The table's rates show rounding to the nearest integer: 48000.4 becomes 48000 and is supported,
// while 48000.6 becomes 48001 and is not. The factors put 44.1k with 48k, 88.2k with 96k and
// 176.4k with 192k. Low latency is 127 samples at every supported rate.
TEST (SignalPathPreparation, ChannelStatesRateAndLatencyFollowTheHost)
{
    struct Row
    {
        const char* name;
        double rate;
        int ins, outs;
        int latencyMode;
        size_t states;
        bool supported;
        int factor, latency;
    };
    // Fields in order: name, rate, inputs, outputs, latency mode, channel states, supported,
    // decimation factor, latency.
    const Row rows[] = {
        {"mono", 48000.0, 1, 1, 0, 1, true, 1, 0},          {"stereo", 48000.0, 2, 2, 0, 2, true, 1, 0},
        {"no inputs", 48000.0, 0, 2, 0, 1, true, 1, 0},     {"48000.4", 48000.4, 2, 2, 0, 2, true, 1, 0},
        {"48000.6", 48000.6, 2, 2, 0, 2, false, 0, 0},      {"44100", 44100.0, 2, 2, 0, 2, true, 1, 0},
        {"96k", 96000.0, 2, 2, 0, 2, true, 2, 0},           {"192k", 192000.0, 2, 2, 0, 2, true, 4, 0},
        {"low 48k", 48000.0, 2, 2, 1, 2, true, 1, 127},     {"low 96k", 96000.0, 2, 2, 1, 2, true, 2, 127},
        {"low 192k", 192000.0, 1, 1, 1, 1, true, 4, 127},   {"88.2k", 88200.0, 2, 2, 0, 2, true, 2, 0},
        {"176.4k", 176400.0, 2, 2, 0, 2, true, 4, 0},       {"low 44.1k", 44100.0, 2, 2, 1, 2, true, 1, 127},
        {"low 176.4k", 176400.0, 2, 2, 1, 2, true, 4, 127}, {"32k", 32000.0, 2, 2, 0, 2, false, 0, 0},
    };
    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.name);
        // The Rig prepares once with the default latency mode 0, so rows asking for mode 1 must
        // prepare again.
        Rig rig (row.rate, 512, row.ins, row.outs);
        if (row.latencyMode != 0)
        {
            rig.set ("latency_mode", (float) row.latencyMode);
            rig.processor->prepareToPlay (row.rate, 512); // preparing again rebuilds everything
        }
        auto& p = *rig.processor;
        EXPECT_EQ ((size_t) p.signalPath().numChannels(), row.states);
        EXPECT_EQ (p.rateSupported.load(), row.supported);
        // The stored rate is rounded half up: (int) (48000.6 + 0.5) is 48001, which does not match
        // 48000.
        EXPECT_EQ (p.currentSampleRate.load(), (int) (row.rate + 0.5));
        // Unsupported rows list factor 0, but the path still reports 1, hence the max.
        EXPECT_EQ (p.signalPath().decimationFactor(), std::max (row.factor, 1));
        EXPECT_EQ (p.signalPath().latencySamples(), row.latency);
        // Right after prepareToPlay the host-visible latency already matches; a switch made during
        // playback does not report it this way (see the message-thread test below).
        EXPECT_EQ (p.getLatencySamples(), row.latency);
        EXPECT_EQ (p.signalPath().lowLatencyActive(), row.latency > 0);
        EXPECT_TRUE (p.signalPath().isPrepared());
    }
}

// One loop covers two paths: bypass at 48 kHz and the unsupported 32 kHz rate. The meters are
// seeded with values no measurement would give, so any write to them would show.
TEST (SignalPathBlock, BypassAndUnsupportedRatesLeaveAudioAndMetersUntouched)
{
    for (double rate : {48000.0, 32000.0})
    {
        Rig rig (rate, 256);
        auto& p = *rig.processor;
        if (rate == 48000.0)
            p.bypassed = true;
        p.inputLevelDb = -12.5f;
        p.outputLevelDb = -13.5f;
        auto buffer = signal_test::noise (2, 256, 1);
        const auto original = buffer;
        for (int block = 0; block < 10; ++block)
            rig.process (buffer);
        EXPECT_TRUE (sameSamples (buffer, original)) << rate;
        EXPECT_EQ (p.inputLevelDb.load(), -12.5f);
        EXPECT_EQ (p.outputLevelDb.load(), -13.5f);
        // A frame count of 0 after ten blocks shows that no analysis sample was taken.
        EXPECT_EQ (p.signalPath().channel (0).frameCount, 0);
    }
}

// 100 samples give a nonzero frame count. A zero-length block must leave that count alone but
// still set the meters to the -60 dB floor and the voice meter to 0.
TEST (SignalPathBlock, EmptyBlockWritesSilentMetersAndMakesNoProgress)
{
    Rig rig (48000.0, 256);
    auto& p = *rig.processor;
    auto some = signal_test::noise (2, 100, 2);
    rig.process (some);
    const int frameCount = p.signalPath().channel (0).frameCount;
    juce::AudioBuffer<float> empty (2, 0);
    rig.process (empty);
    EXPECT_EQ (p.signalPath().channel (0).frameCount, frameCount);
    EXPECT_EQ (p.inputLevelDb.load(), -60.0f);
    EXPECT_EQ (p.outputLevelDb.load(), -60.0f);
    EXPECT_EQ (p.voiceActivity.load(), 0.0f);
}

// With one input there is one channel state; output channel 1 must equal channel 0 bit for bit,
// and the magnitude check rules out both being silent.
TEST (SignalPathBlock, MonoInputFeedsBothOutputs)
{
    Rig rig (48000.0, 512, 1, 2);
    auto& p = *rig.processor;
    ASSERT_EQ ((size_t) p.signalPath().numChannels(), 1u);
    auto buffer = signal_test::noise (2, 512, 3);
    rig.process (buffer);
    EXPECT_EQ (std::memcmp (buffer.getReadPointer (0), buffer.getReadPointer (1), 512 * sizeof (float)), 0);
    EXPECT_GT (buffer.getMagnitude (1, 0, 512), 0.0f);
}

// Three blocks of 1000 give 3000 host samples. At 96 kHz the factor is 2, so 1500 analysis samples
// are pushed; the frozen worker reads none, so all stay unread, and 1500 % 480 = 60 is the partial
// frame. At 192 kHz: 750 and 270.
TEST (SignalPathBlock, DecimatesToOneAnalysisSamplePerFactor)
{
    for (double rate : {48000.0, 96000.0, 192000.0})
    {
        Rig rig (rate, 1000);
        rig.freezeWorker (FrameResult::initial());
        auto& p = *rig.processor;
        const int factor = (int) (rate / 48000.0);
        auto buffer = signal_test::noise (2, 1000, 4);
        for (int block = 0; block < 3; ++block)
            rig.process (buffer);
        const int pushed = 3000 / factor;
        EXPECT_EQ (p.worker.hopProcessor().handOff.unread(), pushed) << rate;
        EXPECT_EQ (p.signalPath().channel (0).frameCount, pushed % 480) << rate;
    }
}

class LatencySwitch : public testing::TestWithParam<double>
{
};

// ZERO -> LOW: the output fades out (5 ms time constant, about 23 ms to 0.01), the mode changes at the
// next block start, and the output fades in through the FIR bank with the dry path 127 samples late.
TEST_P (LatencySwitch, ZeroToLowFadesSwitchesAtABlockStartAndReports127)
{
    const double rate = GetParam();
    const int block = 64;
    Rig rig (rate, block);
    rig.set ("strength", 0.0f); // every gain stays 1: the FIR bank is a pure delay
    auto& p = *rig.processor;
    auto buffer = signal_test::noise (2, block, 5);
    rig.process (buffer);
    ASSERT_FALSE (p.signalPath().lowLatencyActive());

    // The parameter change starts the fade; the loop stops at the first block that finds the mode
    // switched, capped at 1000 blocks.
    rig.set ("latency_mode", 1.0f);
    int blocks = 0;
    float fadeBefore = 1.0f;
    while (!p.signalPath().lowLatencyActive() && blocks < 1000)
    {
        // Read before each block, so after the loop it holds the level seen at the start of the
        // block in which the switch happened.
        fadeBefore = p.signalPath().fadeLevel();
        auto b = signal_test::noise (2, block, 6 + (unsigned) blocks);
        rig.process (b);
        ++blocks;
    }
    ASSERT_TRUE (p.signalPath().lowLatencyActive());
    EXPECT_LE (fadeBefore, 0.01f); // switched at the first block start after reaching 0.01
    // At 48 kHz a 64-sample block is about 1.33 ms, so 23 ms is about 17 blocks. The tolerance is
    // one block plus 0.5 ms.
    const double fadeMs = 1000.0 * (blocks - 1) * block / rate;
    EXPECT_NEAR (fadeMs, 23.0, 1000.0 * block / rate + 0.5);
    EXPECT_EQ (p.signalPath().latencySamples(), 127);
    EXPECT_EQ (p.signalPath().firDelay(), 127);
    // The audio thread does not tell the host itself, so the test makes the report call by hand.
    p.reportLatencyIfChanged();
    EXPECT_EQ (p.getLatencySamples(), 127);

    // Once faded in, the output is exactly the input 127 samples late, and the delta output is silent.
    juce::AudioBuffer<float> in = signal_test::noise (2, (int) (0.3 * rate), 9);
    // Processing runs in place on out through views of at most one block, while in keeps the
    // original to compare against.
    auto out = in;
    for (int start = 0; start < out.getNumSamples(); start += block)
    {
        juce::AudioBuffer<float> view (out.getArrayOfWritePointers(), 2, start,
                                       std::min (block, out.getNumSamples() - start));
        rig.process (view);
    }
    // From 0.2 s on (9600 samples at 48 kHz) the fade-in is over, so equality must be exact, not
    // approximate.
    for (int i = (int) (0.2 * rate); i < out.getNumSamples(); ++i)
        ASSERT_EQ (out.getSample (0, i), in.getSample (0, i - 127)) << i;

    p.deltaMode = true;
    auto d = signal_test::noise (2, block, 10);
    rig.process (d);
    // Zero is required exactly, not merely small, because with unit gains the processed and dry
    // paths match sample for sample.
    EXPECT_EQ (d.getMagnitude (0, block), 0.0f);
}

// Names each instance by its integer rate, for example 48000.
INSTANTIATE_TEST_SUITE_P (Rates, LatencySwitch, testing::Values (48000.0, 96000.0, 192000.0),
                          [] (const auto& info) { return std::to_string ((int) info.param); });

// Unit gains in both zero-latency engines; every one of the 20 blocks is checked from the first,
// so start-up is covered too. Engine 1 gets the looser bound, 1e-5 against 1e-7.
TEST (SignalPathBlock, DeltaAtUnityIsNearlySilentInBothZeroLatencyEngines)
{
    for (int engine : {0, 1})
    {
        Rig rig (48000.0, 480);
        rig.set ("strength", 0.0f);
        rig.set ("engine_type", (float) engine);
        rig.processor->deltaMode = true;
        for (int block = 0; block < 20; ++block)
        {
            auto b = signal_test::noise (2, 480, 11 + (unsigned) block);
            rig.process (b);
            EXPECT_LT (b.getMagnitude (0, 480), engine == 0 ? 1e-7f : 1e-5f) << "engine " << engine;
        }
    }
}

// A NaN on channel 0 and an infinity on channel 1 go in the first block. The ten blocks that
// follow must be finite everywhere and not silent, so no non-finite value stays in the processing
// state.
TEST (SignalPathBlock, NonFiniteInputIsTreatedAsSilence)
{
    for (int engine : {0, 1})
    {
        Rig rig (48000.0, 256);
        rig.set ("engine_type", (float) engine);
        auto b = signal_test::noise (2, 256, 12);
        b.setSample (0, 10, std::numeric_limits<float>::quiet_NaN());
        b.setSample (1, 20, std::numeric_limits<float>::infinity());
        rig.process (b);
        for (int block = 0; block < 10; ++block)
        {
            auto next = signal_test::noise (2, 256, 13 + (unsigned) block);
            rig.process (next);
            for (int c = 0; c < 2; ++c)
                for (int i = 0; i < 256; ++i)
                    ASSERT_TRUE (std::isfinite (next.getSample (c, i)));
            EXPECT_GT (next.getMagnitude (0, 256), 0.0f);
        }
    }
}

// The same worker records give the same output whatever the host's block size: frames, fades and
// gain updates depend only on the sample count.
TEST (SignalPathBlock, OutputDoesNotDependOnTheBlockSize)
{
    struct Mode
    {
        const char* name;
        double rate;
        int engine, latency;
    };
    for (auto mode :
         {Mode{"low cpu", 48000.0, 0, 0}, Mode{"high cpu 96k", 96000.0, 1, 0}, Mode{"low latency", 48000.0, 0, 1}})
    {
        SCOPED_TRACE (mode.name);
        // 0.6 s of audio: 28800 samples at 48 kHz, 57600 at 96 kHz.
        const int total = (int) (mode.rate * 0.6);
        const auto input = signal_test::noise (2, total, 14);
        juce::AudioBuffer<float> reference;
        // The first size, 4096, gives the reference. Sizes 1, 17 and 480 must match it bit for
        // bit, including 17, which leaves a short final view.
        for (int blockSize : {4096, 1, 17, 480})
        {
            Rig rig (mode.rate, blockSize);
            rig.set ("engine_type", (float) mode.engine);
            rig.set ("latency_mode", (float) mode.latency);
            rig.set ("strength", 80.0f);
            rig.set ("dereverb_amount", 40.0f);
            // Preparing again applies the latency mode at once and sets up for this block size
            // before the worker is frozen.
            rig.processor->prepareToPlay (mode.rate, blockSize);
            rig.freezeWorker (signal_test::voicedRecord());
            auto out = input;
            for (int start = 0; start < total; start += blockSize)
            {
                juce::AudioBuffer<float> view (out.getArrayOfWritePointers(), 2, start,
                                               std::min (blockSize, total - start));
                rig.process (view);
            }
            if (reference.getNumSamples() == 0)
                reference = out;
            else
                EXPECT_TRUE (sameSamples (out, reference)) << "block size " << blockSize;
        }
        // The record's cuts reached the audio.
        EXPECT_LT (reference.getRMSLevel (0, total / 2, total / 2),
                   input.getRMSLevel (0, total / 2, total / 2) * 0.95f);
    }
}

// After releaseResources the path keeps its two channel records but is no longer prepared, so
// audio must pass unchanged.
TEST (SignalPathBlock, AfterReleaseAudioPassesUntouchedAndTheVoiceMeterIsZero)
{
    Rig rig (48000.0, 256);
    auto& p = *rig.processor;
    p.releaseResources();
    ASSERT_EQ ((size_t) p.signalPath().numChannels(), 2u); // records stay, their handles are gone
    EXPECT_FALSE (p.signalPath().isPrepared());
    auto buffer = signal_test::noise (2, 256, 15);
    const auto original = buffer;
    rig.process (buffer);
    EXPECT_TRUE (sameSamples (buffer, original));
    EXPECT_EQ (p.voiceActivity.load(), 0.0f);
    // Uniform noise at ±0.3 sits well above -20 dB; unchanged audio gives equal input and output
    // meters.
    EXPECT_GT (p.inputLevelDb.load(), -20.0f); // meters are still written
    EXPECT_EQ (p.outputLevelDb.load(), p.inputLevelDb.load());
}

// 9600 samples at 96 kHz give 4800 analysis samples, ten hops of 480. In non-realtime mode
// processBlock waits, so fewer than one hop may be left unread.
TEST (SignalPathOffline, RendersWaitForTheWorkerAndAStalledWorkerOnlyDelaysThem)
{
    Rig rig (96000.0, 9600);
    auto& p = *rig.processor;
    p.setNonRealtime (true);
    auto buffer = signal_test::noise (2, 9600, 16); // ten hops
    rig.process (buffer);
    EXPECT_LT (p.worker.hopProcessor().handOff.unread(), 480); // every hop was taken before returning

    EXPECT_EQ (p.worker.offlineWaitTimeouts(), 0);

    p.worker.stop(); // a worker that never answers: each hop waits out the limit, then the render goes on
    auto more = signal_test::noise (2, 1920, 17); // two hops
    // 1920 samples give 960 analysis samples, two hops; both stay unread and each adds one
    // timeout.
    rig.process (more);
    EXPECT_EQ (p.worker.hopProcessor().handOff.unread(), 960);
    EXPECT_EQ (p.worker.offlineWaitTimeouts(), 2); // counted, so a render can say it is not reproducible
}

// 40 blocks of 128 at 48 kHz are about 107 ms, well past the roughly 23 ms fade, so the switch
// happens inside the loop.
TEST (SignalPathLatency, TheMessageThreadTellsTheHostAfterASwitch)
{
    Rig rig (48000.0, 128);
    rig.set ("latency_mode", 1.0f);
    auto& p = *rig.processor;
    for (int block = 0; block < 40 && !p.signalPath().lowLatencyActive(); ++block)
    {
        auto b = signal_test::noise (2, 128, 18);
        rig.process (b);
    }
    ASSERT_TRUE (p.signalPath().lowLatencyActive());
    EXPECT_EQ (p.getLatencySamples(), 0); // the audio thread itself does not notify the host
    // Runs the message loop for up to 200 ms so the posted latency change can reach the
    // host-facing value.
    juce::MessageManager::getInstance()->runDispatchLoopUntil (200);
    EXPECT_EQ (p.getLatencySamples(), 127);
}
