/*
 * Tests how processors get instance numbers and how the three track-name functions produce the
 * label a processor shows. Instance numbers come from one shared registry. Each new processor
 * takes the lowest free number and destroying it frees that number, so each test must destroy
 * every processor it creates. The label uses the user name first, then the short host name, then
 * the instance number. A force flag skips the host name.
 */
#include "ShellTestHelpers.h"
#include "plugin/PluginProcessor.h"
#include "services/InstanceNumbers.h"
#include "services/TrackNames.h"
#include "services/TslRuntimeOptions.h"

#include <gtest/gtest.h>

using namespace shell_test;

TEST (InstanceNumbers, LowestFreeNumberIsClaimedAndReused)
{
    // ASSERT stops the test here, because a leftover processor would hold a number and shift every
    // expected value below.
    ASSERT_TRUE (tslInstanceRegistry().empty()) << "an earlier test left a processor alive";
    {
        auto first = std::make_unique<TessalyProAudioProcessor>();
        auto second = std::make_unique<TessalyProAudioProcessor>();
        auto third = std::make_unique<TessalyProAudioProcessor>();
        EXPECT_EQ (first->getInstanceNumber(), 1);
        EXPECT_EQ (second->getInstanceNumber(), 2);
        EXPECT_EQ (third->getInstanceNumber(), 3);

        // Freeing 2 leaves a gap below 3, so the next processor is expected to take 2 rather than
        // 4.
        second.reset();
        auto fourthOwner = std::make_unique<TessalyProAudioProcessor>();
        auto& fourth = *fourthOwner;
        EXPECT_EQ (fourth.getInstanceNumber(), 2);
    }
    EXPECT_TRUE (tslInstanceRegistry().empty());

    // Releasing numbers nobody holds is harmless.
    tslReleaseInstanceNumber (0);
    // Negative numbers and numbers never handed out must not add entries to the registry.
    tslReleaseInstanceNumber (-4);
    tslReleaseInstanceNumber (99);
    EXPECT_TRUE (tslInstanceRegistry().empty());
}

TEST (TrackNames, UserLabelFilter)
{
    // The rows fit this rule: keep ASCII letters, digits and spaces, uppercase them, take the
    // first four characters and trim. For example, "  a b" becomes "  A B", its first four
    // characters "  A " trim to "A", and "vox-2" loses the dash to give "VOX2".
    const std::pair<const char*, const char*> rows[] = {
        {"Lead Vocal", "LEAD"}, {"vox-2", "VOX2"}, {"a b", "A B"}, {"  a b", "A"},
        {"my vocals", "MY V"},  {"    ", ""},      {"", ""},       {"x1y2z3", "X1Y2"},
    };
    for (const auto& [in, out] : rows)
        EXPECT_EQ (tslFilterUserTrackName (in), out) << '"' << in << '"';
    // The accented letter and the "!" are both dropped, leaving nothing. In the second check "été
    // 2" keeps only "T 2".
    EXPECT_EQ (tslFilterUserTrackName (juce::CharPointer_UTF8 ("\xc3\xa9!")), "");
    EXPECT_EQ (tslFilterUserTrackName (juce::CharPointer_UTF8 ("\xc3\xa9t\xc3\xa9 2")), "T 2");
}

TEST (TrackNames, HostNameShortForm)
{
    // Every expected short form here is at most four characters. Digit runs are cut from the
    // front, so "Take 123" keeps "23" and "2024" keeps "24".
    const std::pair<const char*, const char*> rows[] = {
        {"Lead Vox 2", "LV2"},
        {"Vocals", "VCLS"},
        {"Bass", "BS"},
        {"Audio 1", "AD1"},
        {"Track 12", "TR12"},
        {"Take 123", "TK23"},
        {"VOX2", "VX2"},
        {"2024", "24"},
        {"", ""},
        {"  --  ", ""},
        {"a", "A"},
        {"Backing Vocals Left", "BVL"},
        {"one two three four five", "OTTF"},
        {"Kick In 12", "KI12"},
        {"Mic 7 Room", "MR"},
        {"Voice-Over", "VCVR"},
    };
    for (const auto& [in, out] : rows)
        EXPECT_EQ (tslShortHostTrackName (in), out) << '"' << in << '"';
}

TEST (TrackNames, DisplayedLabelPrecedence)
{
    // A user label wins whether or not the force flag (last argument) is set.
    EXPECT_EQ (tslDisplayedTrackLabel ("ME", "Lead Vox 2", 3, false), "ME");
    EXPECT_EQ (tslDisplayedTrackLabel ("ME", "Lead Vox 2", 3, true), "ME");
    EXPECT_EQ (tslDisplayedTrackLabel ("", "Lead Vox 2", 3, false), "LV2");
    // Forcing skips the host short form and shows the instance number instead.
    EXPECT_EQ (tslDisplayedTrackLabel ("", "Lead Vox 2", 3, true), "3");
    EXPECT_EQ (tslDisplayedTrackLabel ("", "", 3, false), "3");
    // "!!" shortens to an empty string, so the label falls back to the number.
    EXPECT_EQ (tslDisplayedTrackLabel ("", "!!", 12, false), "12");
}

TEST (TrackNames, ProcessorKeepsBothNames)
{
    auto pOwner = std::make_unique<TessalyProAudioProcessor>();
    auto& p = *pOwner;
    // The option is global, so its value is saved here and restored at the end. Only EXPECT checks
    // come between, so a failure still reaches the restore.
    const bool force = TslRuntimeOptions::forceInstanceNumberCache();
    TslRuntimeOptions::forceInstanceNumberCache() = false;

    EXPECT_EQ (p.getHostTrackName(), "");
    EXPECT_EQ (p.getDisplayedTrackLabel(), juce::String (p.getInstanceNumber()));

    juce::AudioProcessor::TrackProperties properties;
    properties.name = "Lead Vox 2";
    p.updateTrackProperties (properties);
    EXPECT_EQ (p.getHostTrackName(), "Lead Vox 2");
    EXPECT_EQ (p.getDisplayedTrackLabel(), "LV2");

    p.setUserTrackName ("my vocals");
    EXPECT_EQ (p.getUserTrackName(), "MY V");
    EXPECT_EQ (p.getDisplayedTrackLabel(), "MY V");

    p.setUserTrackName ("");
    // Even with the host name still set, forcing makes the label fall back to the instance number.
    TslRuntimeOptions::forceInstanceNumberCache() = true;
    EXPECT_EQ (p.getDisplayedTrackLabel(), juce::String (p.getInstanceNumber()));

    // Default TrackProperties carry no name, so the stored host name is cleared.
    p.updateTrackProperties ({}); // the host withdraws its name
    EXPECT_EQ (p.getHostTrackName(), "");
    TslRuntimeOptions::forceInstanceNumberCache() = force;
}
