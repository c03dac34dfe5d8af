/*
 * Pins the processor's public parameter contract. It checks the eight parameters in host order
 * with their IDs, names, ranges, steps, skews, defaults and choice lists, and the value-to-text
 * conversions both ways. It also covers which bus layouts are accepted, the fresh-instance
 * defaults, and the begin, set and end notifications applyPresetValues sends per parameter,
 * including how out-of-range input is clamped. A final check runs prepareToPlay followed by two
 * releaseResources calls and destruction.
 */
#include "ShellTestHelpers.h"
#include "plugin/PluginProcessor.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace shell_test;

namespace
{
// Looks a parameter up by ID and records a failure naming the ID when it is missing.
juce::RangedAudioParameter& param (TessalyProAudioProcessor& p, const char* id)
{
    auto* parameter = p.parameters.getParameter (id);
    EXPECT_NE (parameter, nullptr) << id;
    return *parameter;
}
} // namespace

TEST (Parameters, EightInHostOrder)
{
    auto processorOwner = std::make_unique<TessalyProAudioProcessor>();
    auto& processor = *processorOwner;
    const auto& list = processor.getParameters();
    // Host indices 0 ... 7 follow this order; the gesture test below and the link tests identify
    // parameters by these indices.
    ASSERT_EQ (list.size(), 8);
    const char* ids[] = {"strength",   "engine_type",  "dereverb_amount", "smooth_mul",
                         "voice_mode", "latency_mode", "drv_boost",       "balance"};
    const char* names[] = {"Strength",   "Engine",  "Dereverb",       "Smooth",
                           "Voice Mode", "Latency", "Dereverb Boost", "Balance"};
    for (int i = 0; i < 8; ++i)
    {
        // The cast exposes paramID, which the base parameter type lacks.
        auto* p = dynamic_cast<juce::AudioProcessorParameterWithID*> (list[i]);
        ASSERT_NE (p, nullptr);
        EXPECT_EQ (p->paramID, ids[i]);
        EXPECT_EQ (p->getName (64), names[i]);
        EXPECT_TRUE (p->isAutomatable());
        // Labels are empty; units such as % come from getText instead.
        EXPECT_EQ (p->getLabel(), "");
    }
    EXPECT_EQ (processor.getName(), "Tessaly 1.1");
    EXPECT_FALSE (processor.acceptsMidi());
    EXPECT_FALSE (processor.producesMidi());
    EXPECT_FALSE (processor.isMidiEffect());
    EXPECT_TRUE (processor.hasEditor());
    EXPECT_EQ (processor.getTailLengthSeconds(), 0.0);
}

TEST (Parameters, RangesStepsDefaultsAndChoices)
{
    auto pOwner = std::make_unique<TessalyProAudioProcessor>();
    auto& p = *pOwner;
    struct Row
    {
        const char* id;
        float start, end, interval, defaultValue;
    };
    // Balance runs from 50 to 150 in steps of 50, so its only values are 50, 100 and 150.
    const Row floats[] = {{"strength", 0.0f, 100.0f, 0.1f, 0.0f},
                          {"dereverb_amount", 0.0f, 100.0f, 0.1f, 0.0f},
                          {"smooth_mul", 0.25f, 4.0f, 0.01f, 1.0f},
                          {"balance", 50.0f, 150.0f, 50.0f, 100.0f}};
    for (const auto& row : floats)
    {
        SCOPED_TRACE (row.id);
        const auto& range = param (p, row.id).getNormalisableRange();
        EXPECT_FLOAT_EQ (range.start, row.start);
        EXPECT_FLOAT_EQ (range.end, row.end);
        EXPECT_FLOAT_EQ (range.interval, row.interval);
        EXPECT_FLOAT_EQ (plain (p, row.id), row.defaultValue);
    }

    // Smooth 1.0 sits at the control's centre; the other floats are linear.
    EXPECT_NEAR (param (p, "smooth_mul").convertTo0to1 (1.0f), 0.5f, 1e-4f);
    // The range is 0.25 ... 4 with centre 1, so the centre sits at (1 - 0.25) / (4 - 0.25) = 0.2
    // of the span. The skew that puts it at 0.5 is log(0.5) / log(0.2).
    EXPECT_NEAR (param (p, "smooth_mul").getNormalisableRange().skew, std::log (0.5f) / std::log (0.2f), 1e-6f);
    EXPECT_FLOAT_EQ (param (p, "strength").getNormalisableRange().skew, 1.0f);

    struct ChoiceRow
    {
        const char* id;
        juce::StringArray choices;
    };
    // Every choice parameter defaults to index 0, the first label.
    const ChoiceRow choices[] = {{"engine_type", {"LOW CPU", "HIGH CPU"}},
                                 {"voice_mode", {"SPEAK", "SING"}},
                                 {"latency_mode", {"ZERO", "LOW"}},
                                 {"drv_boost", {"OFF", "+150", "+200"}}};
    for (const auto& row : choices)
    {
        auto* choice = dynamic_cast<juce::AudioParameterChoice*> (&param (p, row.id));
        ASSERT_NE (choice, nullptr) << row.id;
        EXPECT_EQ (choice->choices, row.choices) << row.id;
        EXPECT_EQ (choice->getIndex(), 0) << row.id;
    }
}

TEST (Parameters, TextConversions)
{
    auto pOwner = std::make_unique<TessalyProAudioProcessor>();
    auto& p = *pOwner;
    auto& balance = param (p, "balance");
    // getValueForText returns a normalised value; convertFrom0to1 turns it back into a plain value
    // on the step grid.
    const auto balanceFromText = [&] (const char* text)
    { return balance.convertFrom0to1 (balance.getValueForText (text)); };
    // Names match with surrounding spaces and case ignored. In the next lines, " drv " reads as
    // 150 and "DNS please" as 50.
    EXPECT_FLOAT_EQ (balanceFromText ("mid"), 100.0f);
    EXPECT_FLOAT_EQ (balanceFromText (" drv "), 150.0f);
    EXPECT_FLOAT_EQ (balanceFromText ("DNS please"), 50.0f);
    EXPECT_FLOAT_EQ (balanceFromText ("120"), 100.0f); // snapped to the 50-step grid
    // Balance prints its values as the uppercase names MID, DNS and DRV.
    EXPECT_EQ (balance.getText (balance.convertTo0to1 (100.0f), 16), "MID");
    EXPECT_EQ (balance.getText (balance.convertTo0to1 (50.0f), 16), "DNS");
    EXPECT_EQ (balance.getText (balance.convertTo0to1 (150.0f), 16), "DRV");

    const auto text = [&] (const char* id, float plainValue)
    {
        auto& parameter = param (p, id);
        return parameter.getText (parameter.convertTo0to1 (plainValue), 16);
    };
    // Dereverb shows whole percent: 99.5 rounds up to 100 and 37.2 down to 37.
    EXPECT_EQ (text ("dereverb_amount", 99.5f), "100 %");
    EXPECT_EQ (text ("dereverb_amount", 0.4f), "0 %");
    EXPECT_EQ (text ("dereverb_amount", 37.2f), "37 %");
    // Smooth shows one decimal, so 2.47 reads 2.5; strength also shows one decimal, with no unit.
    EXPECT_EQ (text ("smooth_mul", 2.47f), "2.5");
    EXPECT_EQ (text ("smooth_mul", 1.0f), "1.0");
    EXPECT_EQ (text ("smooth_mul", 4.0f), "4.0");
    EXPECT_EQ (text ("strength", 30.0f), "30.0");

    // Parsing accepts the " %" suffix that getText adds.
    EXPECT_FLOAT_EQ (
        param (p, "dereverb_amount").convertFrom0to1 (param (p, "dereverb_amount").getValueForText ("42 %")), 42.0f);
    EXPECT_FLOAT_EQ (param (p, "smooth_mul").convertFrom0to1 (param (p, "smooth_mul").getValueForText ("2.5")), 2.5f);
}

TEST (Parameters, BusLayouts)
{
    using Set = juce::AudioChannelSet;
    struct Row
    {
        const char* name;
        Set in, out;
        bool hasInput;
        bool accepted;
    };
    // Only matching mono or stereo input and output pairs are accepted. A missing input bus,
    // disabled buses and surround layouts are all rejected.
    const Row rows[] = {
        {"mono/mono", Set::mono(), Set::mono(), true, true},
        {"stereo/stereo", Set::stereo(), Set::stereo(), true, true},
        {"mono/stereo", Set::mono(), Set::stereo(), true, false},
        {"stereo/mono", Set::stereo(), Set::mono(), true, false},
        {"no input bus", {}, Set::stereo(), false, false},
        {"disabled/disabled", Set::disabled(), Set::disabled(), true, false},
        {"5.1/5.1", Set::create5point1(), Set::create5point1(), true, false},
        {"quad/quad", Set::quadraphonic(), Set::quadraphonic(), true, false},
    };
    auto pOwner = std::make_unique<TessalyProAudioProcessor>();
    auto& p = *pOwner;
    for (const auto& row : rows)
    {
        // A fresh layout per row keeps buses from earlier rows out of the next check.
        juce::AudioProcessor::BusesLayout layout;
        if (row.hasInput)
            layout.inputBuses.add (row.in);
        layout.outputBuses.add (row.out);
        EXPECT_EQ (p.checkBusesLayoutSupported (layout), row.accepted) << row.name;
    }
}

TEST (Parameters, FreshInstanceReportsProgramZeroAtDeclaredDefaults)
{
    auto pOwner = std::make_unique<TessalyProAudioProcessor>();
    auto& p = *pOwner;
    EXPECT_EQ (p.getCurrentProgram(), 0);
    EXPECT_EQ (plain (p, "strength"), 0.0f);
    EXPECT_EQ (p.editorWidth, 860);
    EXPECT_EQ (p.editorHeight, 500);
    // New instances start with no link groups.
    EXPECT_EQ (p.linkGroups.load(), 0);
}

TEST (Parameters, ApplyPresetValuesNotifiesTheHostInsideGestures)
{
    struct Recorder : juce::AudioProcessorListener
    {
        // Events are kept in arrival order, so gesture nesting and parameter order can be compared
        // as one list.
        juce::StringArray events;
        void audioProcessorParameterChanged (juce::AudioProcessor*, int index, float) override
        {
            events.add ("set " + juce::String (index));
        }
        void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails&) override {}
        void audioProcessorParameterChangeGestureBegin (juce::AudioProcessor*, int index) override
        {
            events.add ("begin " + juce::String (index));
        }
        void audioProcessorParameterChangeGestureEnd (juce::AudioProcessor*, int index) override
        {
            events.add ("end " + juce::String (index));
        }
    } recorder;

    auto pOwner = std::make_unique<TessalyProAudioProcessor>();

    auto& p = *pOwner;
    p.addListener (&recorder);
    // The checks below give the argument order: engine 1, strength 55, smooth 2, dereverb 40,
    // balance 150 and latency 1.
    p.applyPresetValues (1, 55.0f, 2.0f, 40.0f, 150.0f, 1);
    p.removeListener (&recorder);

    // engine, latency, strength, smooth, dereverb, balance — by host index.
    const juce::StringArray expected{"begin 1", "set 1", "end 1", "begin 5", "set 5", "end 5",
                                     "begin 0", "set 0", "end 0", "begin 3", "set 3", "end 3",
                                     "begin 2", "set 2", "end 2", "begin 7", "set 7", "end 7"};
    // Each parameter gets begin, set and end before the next one starts.
    EXPECT_EQ (recorder.events, expected);
    EXPECT_EQ (plain (p, "engine_type"), 1.0f);
    EXPECT_EQ (plain (p, "latency_mode"), 1.0f);
    EXPECT_NEAR (plain (p, "strength"), 55.0f, 1e-4f);
    EXPECT_NEAR (plain (p, "smooth_mul"), 2.0f, 1e-4f);
    EXPECT_NEAR (plain (p, "dereverb_amount"), 40.0f, 1e-4f);
    EXPECT_EQ (plain (p, "balance"), 150.0f);

    // Out-of-range and non-finite values never reach a parameter as such.
    p.applyPresetValues (7, 1.0e9f, std::nanf (""), -5.0f, 120.0f, -3);
    EXPECT_EQ (plain (p, "engine_type"), 1.0f);
    EXPECT_EQ (plain (p, "latency_mode"), 0.0f);
    EXPECT_EQ (plain (p, "strength"), 100.0f);
    EXPECT_NEAR (plain (p, "smooth_mul"), 2.0f, 1e-4f);
    EXPECT_EQ (plain (p, "dereverb_amount"), 0.0f);
    EXPECT_EQ (plain (p, "balance"), 100.0f);
}

TEST (Parameters, ReleaseThenDestroyIsSafe)
{
    auto p = std::make_unique<TessalyProAudioProcessor>();
    p->prepareToPlay (48000.0, 256);
    p->releaseResources();
    // releaseResources is called twice in a row, then the processor is destroyed; the test passes
    // if nothing aborts along the way.
    p->releaseResources();
    p.reset();
    SUCCEED();
}
