/*
 * Checks how link groups share parameter moves among processors held in one Instances container. A
 * move on one instance reaches every peer whose linkGroups bitmask shares a bit with it. Strength,
 * dereverb and smooth follow by their relative offset, clamped at the range end. Choices and
 * balance are copied outright, drv_boost is not shared, and followers push moves back the other
 * way. State restores and parameter sets from another thread stay local, program changes carry
 * their values to peers, and the engine registry grows and shrinks with live instances.
 */
#include "ShellTestHelpers.h"
#include "plugin/PluginProcessor.h"
#include "services/TslLinkEngine.h"

#include <gtest/gtest.h>

#include <map>
#include <thread>

using namespace shell_test;

namespace
{
/** Counts host notifications per parameter index, to show that a peer moves exactly once. */
struct ChangeCounter : juce::AudioProcessorListener
{
    // Notification count per host parameter index.
    std::map<int, int> sets;
    void audioProcessorParameterChanged (juce::AudioProcessor*, int index, float) override { ++sets[index]; }
    void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails&) override {}
};
} // namespace

TEST (LinkGroups, MasksDecideWhoFollows)
{
    struct Row
    {
        const char* name;
        int sender, receiver;
        bool follows;
    };
    // Groups act as bitmasks: 1 and 3 share bit 1, 3 and 2 share bit 2, 1 and 2 share nothing, and
    // 4 lies inside 7. A zero on either side means unlinked.
    const Row rows[] = {
        {"A and A+B", 1, 3, true}, {"A+B and B", 3, 2, true},        {"A and B", 1, 2, false},
        {"C and all", 4, 7, true}, {"sender unlinked", 0, 7, false}, {"receiver unlinked", 7, 0, false},
    };
    for (const auto& row : rows)
    {
        Instances live;
        auto& x = live.add();
        auto& y = live.add();
        x.linkGroups = row.sender;
        y.linkGroups = row.receiver;
        setPlain (x, "strength", 40.0f);
        // The follower starts at its default strength of 0, so 40 shows it followed and 0 shows it
        // did not.
        EXPECT_NEAR (plain (y, "strength"), row.follows ? 40.0f : 0.0f, 1e-3f) << row.name;
    }
}

TEST (LinkGroups, RelativeParametersKeepTheirOffsetAndChoicesAreCopied)
{
    Instances live;
    auto& x = live.add();
    auto& y = live.add();
    setPlain (x, "strength", 20.0f);
    setPlain (y, "strength", 50.0f);
    setPlain (y, "dereverb_amount", 95.0f);
    setPlain (x, "smooth_mul", 0.5f);
    x.linkGroups = 1;
    y.linkGroups = 1;

    // Moving the sender from 20 to 30 adds the same +10 to the peer, taking it from 50 to 60.
    setPlain (x, "strength", 30.0f);
    EXPECT_NEAR (plain (y, "strength"), 60.0f, 1e-3f);

    setPlain (x, "dereverb_amount", 10.0f); // peer at 95 + 10 hits the end and stays there
    EXPECT_EQ (plain (y, "dereverb_amount"), 100.0f);

    auto& xs = *x.parameters.getParameter ("smooth_mul");
    auto& ys = *y.parameters.getParameter ("smooth_mul");
    // smooth_mul is skewed, so the shared move is compared in normalised terms rather than plain
    // values.
    const float before = ys.getValue(), xBefore = xs.getValue();
    setPlain (x, "smooth_mul", 0.8f);
    EXPECT_NEAR (ys.getValue() - before, xs.getValue() - xBefore, 2e-3f); // same normalised move

    setPlain (x, "engine_type", 1.0f);
    setPlain (x, "voice_mode", 1.0f);
    setPlain (x, "latency_mode", 1.0f);
    // Balance is copied as a plain value, like the choices.
    setPlain (x, "balance", 150.0f);
    EXPECT_EQ (plain (y, "engine_type"), 1.0f);
    EXPECT_EQ (plain (y, "voice_mode"), 1.0f);
    EXPECT_EQ (plain (y, "latency_mode"), 1.0f);
    EXPECT_EQ (plain (y, "balance"), 150.0f);

    setPlain (x, "drv_boost", 2.0f);
    // drv_boost is not shared: the peer keeps its default 0.
    EXPECT_EQ (plain (y, "drv_boost"), 0.0f);

    // The follower's own moves go back the other way.
    setPlain (y, "strength", 70.0f);
    // The peer moves from 60 to 70, so the sender goes from 30 to 40.
    EXPECT_NEAR (plain (x, "strength"), 40.0f, 1e-3f);
}

TEST (LinkGroups, ThreeInstancesInGroupCMoveOnceEach)
{
    Instances live;
    ChangeCounter counters[3];
    for (int i = 0; i < 3; ++i)
    {
        auto& p = live.add();
        setPlain (p, "strength", 10.0f * (float) (i + 1));
        // All three join group 4 with strengths 10, 20 and 30.
        p.linkGroups = 4;
        p.addListener (&counters[i]);
    }

    setPlain (live[0], "strength", 25.0f);
    EXPECT_NEAR (plain (live[1], "strength"), 35.0f, 1e-3f);
    EXPECT_NEAR (plain (live[2], "strength"), 45.0f, 1e-3f);
    for (int i = 0; i < 3; ++i)
    {
        // Strength is host index 0. Exactly one notification each, and no other index, shows
        // nothing echoes back through the group.
        EXPECT_EQ (counters[i].sets[0], 1) << "instance " << i;
        EXPECT_EQ (counters[i].sets.size(), 1u) << "instance " << i;
        live[(size_t) i].removeListener (&counters[i]);
    }
}

TEST (LinkGroups, RestoreAndForeignThreadsDoNotPropagate)
{
    Instances live;
    auto& source = live.add();
    setPlain (source, "strength", 80.0f);
    setPlain (source, "engine_type", 1.0f);
    const auto block = saveState (source);

    auto& x = live.add();
    auto& y = live.add();
    x.linkGroups = y.linkGroups = 1;
    source.linkGroups = 0;

    // Skips the 8-byte header and the trailing terminator of the binary XML block that
    // copyXmlToBinary produces, then re-encodes it with linkGroups set.
    auto patched = juce::parseXML (
        juce::String::fromUTF8 (static_cast<const char*> (block.getData()) + 8, (int) block.getSize() - 9));
    patched->setAttribute ("linkGroups", 1);
    patched->setAttribute ("instanceNumber", 0);
    juce::MemoryBlock linkedBlock;
    juce::AudioProcessor::copyXmlToBinary (*patched, linkedBlock);
    restoreState (x, linkedBlock);
    EXPECT_NEAR (plain (x, "strength"), 80.0f, 1e-3f);
    // The restore lands only in x, while y keeps its defaults.
    EXPECT_EQ (plain (y, "strength"), 0.0f);
    EXPECT_EQ (plain (y, "engine_type"), 0.0f);
    // The restore must not leave the engine suppressed, or later user moves would not be shared.
    EXPECT_FALSE (x.getLinkEngine().isSuppressed());

    // Automation arriving on another thread updates the engine's memory but is not shared ...
    std::thread automation ([&] { x.parameters.getParameter ("strength")->setValueNotifyingHost (0.9f); });
    automation.join();
    // setValueNotifyingHost(0.9) puts x at 90 on the 0 ... 100 strength range, but y stays at 0.
    EXPECT_EQ (plain (y, "strength"), 0.0f);

    // ... so the next user move is measured from there: 90 -> 95 moves the peer by 5, not 15.
    setPlain (x, "strength", 95.0f);
    EXPECT_NEAR (plain (y, "strength"), 5.0f, 1e-3f);
}

TEST (LinkGroups, ProgramsAndPresetsPropagateTheirSixValues)
{
    Instances live;
    auto& x = live.add();
    auto& y = live.add();
    x.linkGroups = y.linkGroups = 1;
    x.setCurrentProgram (5); // HIGH CPU, strength 50, dereverb 100
    EXPECT_EQ (plain (y, "engine_type"), 1.0f);
    EXPECT_NEAR (plain (y, "strength"), 50.0f, 1e-3f);
    EXPECT_NEAR (plain (y, "dereverb_amount"), 100.0f, 1e-3f);
    // Values travel to the peer, but its program number stays 0.
    EXPECT_EQ (y.getCurrentProgram(), 0);

    x.setCurrentProgram (9); // low latency, strength 90, dereverb 50, LOW CPU
    EXPECT_EQ (plain (y, "latency_mode"), 1.0f);
    EXPECT_EQ (plain (y, "engine_type"), 0.0f);
    EXPECT_NEAR (plain (y, "strength"), 90.0f, 1e-3f);
    EXPECT_NEAR (plain (y, "dereverb_amount"), 50.0f, 1e-3f);
}

TEST (LinkGroups, RegistryHoldsOnlyLiveEngines)
{
    // The registry is a shared static, so counts are compared against the value found on entry.
    const auto before = TslLinkEngine::registry().size();
    {
        Instances live;
        live.add();
        live.add();
        EXPECT_EQ (TslLinkEngine::registry().size(), before + 2);
    }
    // Leaving the scope destroys both instances, which removes their engines.
    EXPECT_EQ (TslLinkEngine::registry().size(), before);
}
