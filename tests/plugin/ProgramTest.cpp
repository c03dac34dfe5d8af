/*
 * Checks the twelve factory programs through the processor's program interface. Indexes 0 to 5
 * carry the [ZL] tag and latency 0, and indexes 6 to 11 carry [LL] and latency 1. Each program
 * sets engine, latency, strength and dereverb from kPresets, with smooth_mul 1 and balance 100.
 * Indexes out of range give empty names and change nothing, and renaming has no effect.
 */
#include "ShellTestHelpers.h"
#include "plugin/FactoryPrograms.h"
#include "plugin/PluginProcessor.h"

#include <gtest/gtest.h>

using namespace shell_test;

TEST (FactoryPrograms, NamesCarryTheirLatencyTag)
{
    auto pOwner = std::make_unique<TessalyProAudioProcessor>();
    auto& p = *pOwner;
    EXPECT_EQ (p.getNumPrograms(), 12);
    EXPECT_EQ (p.getProgramName (0), "Good starting point [ZL]");
    EXPECT_EQ (p.getProgramName (4), "Lifesaver [ZL]");
    EXPECT_EQ (p.getProgramName (6), "Good starting point [LL]");
    EXPECT_EQ (p.getProgramName (8), "Soft Denoise [LL]");
    EXPECT_EQ (p.getProgramName (11), "Make it sound good [LL]");
    // Indexes outside 0 to 11 return an empty name instead of failing.
    EXPECT_EQ (p.getProgramName (12), "");
    EXPECT_EQ (p.getProgramName (-1), "");
}

TEST (FactoryPrograms, EveryProgramSetsItsSixValues)
{
    auto pOwner = std::make_unique<TessalyProAudioProcessor>();
    auto& p = *pOwner;
    // These two non-default values are set before any program is chosen, and the checks after the
    // loop compare against them.
    setPlain (p, "voice_mode", 1.0f);
    setPlain (p, "drv_boost", 2.0f);
    for (int i = 0; i < 12; ++i)
    {
        SCOPED_TRACE (i);
        const auto& entry = tsl_presets::kPresets[i];
        EXPECT_EQ (entry.latency, i < 6 ? 0 : 1);
        p.setCurrentProgram (i);
        EXPECT_EQ (p.getCurrentProgram(), i);
        EXPECT_EQ (plain (p, "engine_type"), (float) entry.engine);
        EXPECT_EQ (plain (p, "latency_mode"), (float) entry.latency);
        EXPECT_NEAR (plain (p, "strength"), entry.strength, 1e-4f);
        EXPECT_NEAR (plain (p, "smooth_mul"), 1.0f, 1e-4f);
        EXPECT_NEAR (plain (p, "dereverb_amount"), entry.dereverb, 1e-4f);
        EXPECT_EQ (plain (p, "balance"), 100.0f);
    }
    // Programs leave voice mode and dereverb boost alone.
    EXPECT_EQ (plain (p, "voice_mode"), 1.0f);
    EXPECT_EQ (plain (p, "drv_boost"), 2.0f);
}

TEST (FactoryPrograms, ProgramTwoAndTheRecordedIndex)
{
    auto pOwner = std::make_unique<TessalyProAudioProcessor>();
    auto& p = *pOwner;
    p.setCurrentProgram (2);
    auto* engine = dynamic_cast<juce::AudioParameterChoice*> (p.parameters.getParameter ("engine_type"));
    EXPECT_EQ (engine->getCurrentChoiceName(), "HIGH CPU");
    EXPECT_EQ (plain (p, "latency_mode"), 0.0f);
    EXPECT_NEAR (plain (p, "strength"), 40.0f, 1e-4f);
    EXPECT_EQ (plain (p, "dereverb_amount"), 0.0f);
    EXPECT_EQ (p.getCurrentProgram(), 2);

    // Out-of-range choices change nothing at all.
    const auto before = saveState (p);
    p.setCurrentProgram (12);
    p.setCurrentProgram (-1);
    EXPECT_EQ (p.getCurrentProgram(), 2);
    EXPECT_EQ (saveState (p), before);

    // A later hand move does not touch the recorded program.
    setPlain (p, "strength", 77.0f);
    EXPECT_EQ (p.getCurrentProgram(), 2);

    p.changeProgramName (2, "Mine");
    // Names are fixed, so the rename is ignored; index 2 shares its name with index 8, apart from
    // the latency tag.
    EXPECT_EQ (p.getProgramName (2), "Soft Denoise [ZL]");
}
