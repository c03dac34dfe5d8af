/*
 * Drives the plugin's custom widgets directly with synthesised mouse and key events, then checks
 * their callbacks, the parameter traffic they cause and the pixels of rendered images. The
 * lockable-key tests share a fixture that attaches a look-and-feel and counts user-driven
 * callbacks. The key-pair tests build a minimal processor holding one two-choice parameter, plus a
 * listener that counts what would reach the host. The link keys read and write a shared atomic bit
 * mask. The inline editors are checked for which typed text commits a value and which keys or
 * focus changes hide them. Each parameterised suite names its cases from the case's name field.
 */
#include "ui/InlineValueEditor.h"
#include "ui/LockableButton.h"
#include "ui/PresetMenuButton.h"
#include "ui/TrackNameEditor.h"
#include "ui/TslKeyPair.h"
#include "ui/TslLinkKeys.h"
#include "ui/TslLookAndFeel.h"

#include "UiTestSupport.h"

#include <gtest/gtest.h>

#include <optional>

using namespace ui_test;

namespace
{
//==================================================================================================
// Lockable key

struct UiLockableKey : testing::Test
{
    // The look-and-feel is attached before sizing. onClick feeds clicks and onLockChanged feeds
    // lockEvents, so tests can tell user-driven callbacks apart from programmatic setters.
    UiLockableKey()
    {
        key.lookAndFeel = &laf;
        key.setSize (186, 64);
        key.onClick = [this] { ++clicks; };
        key.onLockChanged = [this] (bool locked) { lockEvents.push_back (locked); };
    }

    /** Green of the LED beside the key (drawn at x 13 … 19, centred on the key). */
    int ledGreen() { return render (key).getPixelAt (16, (int) key.getKeyBounds().getCentreY()).getGreen(); }
    /** Red of the lock strip right of its state word: bright amber when locked, near black when armed. */
    int stripRed() { return render (key).getPixelAt (170, (int) key.getLockStripBounds().getCentreY()).getRed(); }

    // Declared before key, so the look-and-feel is built first and destroyed after the key that
    // points at it.
    TslLookAndFeel laf;
    LockableButton key{"BYPASS"};
    int clicks = 0;
    std::vector<bool> lockEvents;
};

TEST_F (UiLockableKey, LockedKeyIgnoresClicksUntilItsStripArmsIt)
{
    ASSERT_TRUE (key.isLocked());
    const int lockedStrip = stripRed();
    EXPECT_GT (lockedStrip, 150);

    // y 20 is above the strip zone, which starts at 64 − 26 = 38. While locked, this click changes
    // nothing and fires no callback.
    click (key, 93, 20);
    EXPECT_FALSE (key.isOn());
    EXPECT_EQ (clicks, 0);

    // Clicking the strip unlocks the key and reports false once through onLockChanged.
    click (key, 93, 50); // the strip
    EXPECT_FALSE (key.isLocked());
    EXPECT_EQ (lockEvents, std::vector<bool>{false});
    EXPECT_LT (stripRed(), 40) << "armed strip is dark";
    {
        // Open padlock: the shackle's left leg stands (x ≈ 16.4), its right leg (x ≈ 23.6) is gone.
        const auto image = render (key);
        // Reads row 46 at the two shackle legs; the standing leg must be redder than the removed
        // one by a margin of more than 30.
        EXPECT_GT (image.getPixelAt (16, 46).getRed(), image.getPixelAt (23, 46).getRed() + 30);
    }
    const int darkLed = ledGreen();

    // Once armed, the same key-area click turns the key on and fires onClick exactly once.
    click (key, 93, 20);
    EXPECT_TRUE (key.isOn());
    EXPECT_EQ (clicks, 1);
    EXPECT_GT (ledGreen(), darkLed + 100) << "LED lights";

    // Locking again freezes the state: the following key click leaves it on, adds no click, and
    // only the lock toggle is recorded.
    click (key, 93, 50); // lock again: the on-state is frozen
    click (key, 93, 20);
    EXPECT_TRUE (key.isLocked());
    EXPECT_TRUE (key.isOn());
    EXPECT_EQ (clicks, 1);
    EXPECT_EQ (lockEvents, (std::vector<bool>{false, true}));
}

TEST_F (UiLockableKey, LockZoneStartsTwentySixAboveTheBottom)
{
    // y 38.5 is already inside the strip and unlocks the key. y 38 still belongs to the key, so
    // the second click turns it on instead of relocking it.
    click (key, 93, 64 - 26 + 0.5f);
    EXPECT_FALSE (key.isLocked());
    click (key, 93, 64 - 26); // the last row of the key itself
    EXPECT_FALSE (key.isLocked());
    EXPECT_TRUE (key.isOn());
}

TEST_F (UiLockableKey, SetOnMirrorsWithoutCallingBack)
{
    // setOn changes the state without firing onClick. setLocked does report through onLockChanged,
    // even though the key already starts locked.
    key.setOn (true);
    EXPECT_TRUE (key.isOn());
    EXPECT_EQ (clicks, 0);
    key.setLocked (true);
    EXPECT_EQ (lockEvents, std::vector<bool>{true});
}

TEST (UiPresetMenuButton, CallsOnPressAndShowsPressedUntilRelease)
{
    PresetMenuButton button;
    button.setSize (120, 40);
    int clicks = 0;
    // onClick runs during mouseDown, while the button already shows as pressed. mouseExit then
    // clears the pressed look without any mouseUp.
    button.onClick = [&]
    {
        ++clicks;
        EXPECT_TRUE (button.isPressed());
    };
    const auto e = mouseAt (button, 60, 20);
    button.mouseDown (e);
    EXPECT_EQ (clicks, 1);
    button.mouseExit (e);
    EXPECT_FALSE (button.isPressed());
}

//==================================================================================================
// Key pair

/** The smallest processor that can hold a parameter tree with one two-way choice. */
struct ChoiceProcessor : juce::AudioProcessor
{
    // The tree holds the single choice "engine_type" with LOW at index 0 as its default, so its
    // normalised value is 0 for LOW and 1 for HIGH.
    ChoiceProcessor() :
        state (*this, nullptr, "STATE",
               {std::make_unique<juce::AudioParameterChoice> (juce::ParameterID{"engine_type", 1}, "Engine",
                                                              juce::StringArray{"LOW", "HIGH"}, 0)})
    {
    }

    const juce::String getName() const override { return "test"; }
    void prepareToPlay (double, int) override {}
    void releaseResources() override {}
    void processBlock (juce::AudioBuffer<float>&, juce::MidiBuffer&) override {}
    double getTailLengthSeconds() const override { return 0.0; }
    bool acceptsMidi() const override { return false; }
    bool producesMidi() const override { return false; }
    bool hasEditor() const override { return false; }
    juce::AudioProcessorEditor* createEditor() override { return nullptr; }
    int getNumPrograms() override { return 1; }
    int getCurrentProgram() override { return 0; }
    void setCurrentProgram (int) override {}
    const juce::String getProgramName (int) override { return {}; }
    void changeProgramName (int, const juce::String&) override {}
    void getStateInformation (juce::MemoryBlock&) override {}
    void setStateInformation (const void*, int) override {}

    juce::AudioProcessorValueTreeState state;
};

/** Counts what reaches the host from one parameter. */
struct HostSpy : juce::AudioProcessorParameter::Listener
{
    void parameterValueChanged (int, float) override { ++changes; }
    // The starting flag picks which counter is bumped: begins for a gesture start, ends for its
    // end.
    void parameterGestureChanged (int, bool starting) override { (starting ? begins : ends)++; }
    int changes = 0, begins = 0, ends = 0;
};

struct UiKeyPair : testing::Test
{
    // The spy is registered for the fixture's whole lifetime. The destructor body removes it while
    // both members still exist, before they are destroyed.
    UiKeyPair() { parameter().addListener (&spy); }
    ~UiKeyPair() override { parameter().removeListener (&spy); }

    juce::RangedAudioParameter& parameter() { return *processor.state.getParameter ("engine_type"); }

    ChoiceProcessor processor;
    HostSpy spy;
};

TEST_F (UiKeyPair, ClickingTheSelectedKeySendsNothing)
{
    // x 20 lies in the left key, which is already selected by default, so the click must produce
    // no gesture and no value change.
    TslKeyPair keys (processor.state, "engine_type", "LOW", "HIGH");
    keys.setSize (200, 40);
    click (keys, 20, 20);
    EXPECT_EQ (keys.getSelected(), 0);
    EXPECT_EQ (spy.changes + spy.begins + spy.ends, 0);
}

TEST_F (UiKeyPair, ClickAtTheMiddleSelectsTheRightKeyAsOneGesture)
{
    TslKeyPair keys (processor.state, "engine_type", "LOW", "HIGH");
    keys.setSize (200, 40);
    // On a 200-wide pair, x 100 belongs to the right key and 99.5 to the left one. Each switch is
    // one begin, one value change and one end.
    click (keys, 100, 20);
    EXPECT_EQ (keys.getSelected(), 1);
    EXPECT_EQ (parameter().getValue(), 1.0f);
    EXPECT_EQ (spy.changes, 1);
    EXPECT_EQ (spy.begins, 1);
    EXPECT_EQ (spy.ends, 1);

    click (keys, 99.5f, 20);
    EXPECT_EQ (keys.getSelected(), 0);
    EXPECT_EQ (parameter().getValue(), 0.0f);
}

TEST_F (UiKeyPair, FollowsTheParameterFromTheStartAndFromTheHost)
{
    // A value set before construction is picked up by the constructor. The later change is checked
    // at once, with no message loop, so the keys follow host changes synchronously.
    parameter().setValueNotifyingHost (1.0f);
    TslKeyPair keys (processor.state, "engine_type", "LOW", "HIGH");
    EXPECT_EQ (keys.getSelected(), 1);
    parameter().setValueNotifyingHost (0.0f);
    EXPECT_EQ (keys.getSelected(), 0);
}

//==================================================================================================
// Link keys

struct LinkCase
{
    const char* name;
    float x;
    int group;
};

class LinkKeysAt : public testing::TestWithParam<LinkCase>
{
};

// Each case clicks once from an empty mask and expects only its bit. It then clicks from all three
// bits set and expects that bit cleared, which shows the click toggles rather than sets.
TEST_P (LinkKeysAt, ClickTogglesItsGroupBit)
{
    const auto& c = GetParam();
    std::atomic<int> groups{0};
    TslLinkKeys keys (&groups);
    keys.setSize (186, 30); // pitch (186 − 12) / 3 + 6 = 64
    click (keys, c.x, 15);
    EXPECT_EQ (groups.load(), 1 << c.group);
    groups = 0b111;
    click (keys, c.x, 15);
    EXPECT_EQ (groups.load(), 0b111 & ~(1 << c.group));
}

// With a 64 pitch the keys start at 0, 64 and 128. The gap at 63 still counts as A, 127.9 as B,
// and 128 is C. Clicks outside the row are clamped: −5 selects A and 400 selects C.
INSTANTIATE_TEST_SUITE_P (Ui, LinkKeysAt,
                          testing::Values (LinkCase{"LeftEdgeA", 0.0f, 0}, LinkCase{"GapAfterA", 63.0f, 0},
                                           LinkCase{"B", 65.0f, 1}, LinkCase{"EndOfB", 127.9f, 1},
                                           LinkCase{"C", 128.0f, 2}, LinkCase{"RightEdgeC", 185.0f, 2},
                                           LinkCase{"LeftOfRowA", -5.0f, 0}, LinkCase{"RightOfRowC", 400.0f, 2}),
                          [] (const auto& info) { return std::string (info.param.name); });

TEST (UiLinkKeys, PaintShowsTheCurrentMask)
{
    TslLookAndFeel laf;
    std::atomic<int> groups{0b101};
    TslLinkKeys keys (&groups, &laf);
    keys.setSize (186, 30);
    // LED of key i: (i · 64 + 11, cap centre − 2.5, 5, 5) with the cap centre at 16.
    auto ledGreen = [&] (const juce::Image& image, int i) { return image.getPixelAt (i * 64 + 13, 15).getGreen(); };
    const auto image = render (keys);
    EXPECT_GT (ledGreen (image, 0), 150);
    EXPECT_LT (ledGreen (image, 1), 90);
    EXPECT_GT (ledGreen (image, 2), 150);

    // The mask is read again on each paint, so a change made outside the component shows at the
    // next render without any notification.
    groups = 0b010; // changed elsewhere: shows at the next paint
    const auto next = render (keys);
    EXPECT_LT (ledGreen (next, 0), 90);
    EXPECT_GT (ledGreen (next, 1), 150);
}

//==================================================================================================
// Inline editors

struct ValueCase
{
    const char* name;
    const char* text;
    int key;
    std::optional<double> committed;
};

class ValueEditorKeys : public testing::TestWithParam<ValueCase>
{
};

// Every case expects keyPressed to report the key as handled and the editor to hide. A value is
// committed only on Return with text that parses completely as a finite number.
TEST_P (ValueEditorKeys, CommitOrCancel)
{
    const auto& c = GetParam();
    InlineValueEditor editor;
    std::optional<double> committed;
    editor.onCommit = [&] (double v) { committed = v; };
    editor.setVisible (true);
    editor.setText (c.text, false);
    EXPECT_TRUE (editor.keyPressed (juce::KeyPress (c.key)));
    EXPECT_FALSE (editor.isVisible());
    EXPECT_EQ (committed, c.committed);
}

// "2,5" reads the comma as a decimal point and " -4 " is trimmed. Partial or non-finite text such
// as "5x", "1.2.3" and "inf" commits nothing, and Escape discards even valid text.
INSTANTIATE_TEST_SUITE_P (Ui, ValueEditorKeys,
                          testing::Values (ValueCase{"Five", "5", juce::KeyPress::returnKey, 5.0},
                                           ValueCase{"Twelve", "12", juce::KeyPress::returnKey, 12.0},
                                           ValueCase{"Fraction", "3.7", juce::KeyPress::returnKey, 3.7},
                                           ValueCase{"DecimalComma", "2,5", juce::KeyPress::returnKey, 2.5},
                                           ValueCase{"Padded", " -4 ", juce::KeyPress::returnKey, -4.0},
                                           ValueCase{"NotANumber", "abc", juce::KeyPress::returnKey, std::nullopt},
                                           ValueCase{"Empty", "", juce::KeyPress::returnKey, std::nullopt},
                                           ValueCase{"TrailingTypo", "5x", juce::KeyPress::returnKey, std::nullopt},
                                           ValueCase{"TwoPoints", "1.2.3", juce::KeyPress::returnKey, std::nullopt},
                                           ValueCase{"Infinity", "inf", juce::KeyPress::returnKey, std::nullopt},
                                           ValueCase{"Escape", "7", juce::KeyPress::escapeKey, std::nullopt}),
                          [] (const auto& info) { return std::string (info.param.name); });

TEST (UiInlineValueEditor, LosingFocusCommitsOnlyWhileShown)
{
    InlineValueEditor editor;
    int commits = 0;
    double last = -1.0;
    editor.onCommit = [&] (double v) { ++commits, last = v; };
    editor.setVisible (true);
    editor.setText ("4.5", false);
    // The first focus loss commits 4.5 and hides the editor. A second loss while hidden must not
    // commit again.
    editor.focusLost (juce::Component::focusChangedByMouseClick);
    EXPECT_EQ (commits, 1);
    EXPECT_EQ (last, 4.5);
    EXPECT_FALSE (editor.isVisible());
    editor.focusLost (juce::Component::focusChangedByMouseClick);
    EXPECT_EQ (commits, 1);
}

TEST (UiTrackNameEditor, TakesFourAllowedCharactersAndCommitsTrimmed)
{
    TrackNameEditor editor;
    std::optional<juce::String> committed;
    editor.onCommit = [&] (const juce::String& s) { committed = s; };
    editor.setVisible (true);
    // Characters are fed one key at a time through the same filter a user's typing goes through.
    for (auto ch : juce::String ("a-b_C9x"))
        editor.keyPressed (juce::KeyPress (0, juce::ModifierKeys(), ch));
    EXPECT_EQ (editor.getText(), "abC9"); // '-' and '_' refused, the fifth character refused

    // setText bypasses the key filter, so the leading space gets in; the commit on Return passes
    // the trimmed "ab".
    editor.setText (" ab", false);
    EXPECT_TRUE (editor.keyPressed (juce::KeyPress (juce::KeyPress::returnKey)));
    EXPECT_EQ (committed, juce::String ("ab"));
    EXPECT_FALSE (editor.isVisible());
}

TEST (UiTrackNameEditor, EscapeHidesWithoutCommitting)
{
    TrackNameEditor editor;
    bool committed = false;
    editor.onCommit = [&] (const juce::String&) { committed = true; };
    editor.setVisible (true);
    editor.setText ("VOX", false);
    EXPECT_TRUE (editor.keyPressed (juce::KeyPress (juce::KeyPress::escapeKey)));
    EXPECT_FALSE (editor.isVisible());
    EXPECT_FALSE (committed);
    // After Escape has hidden the editor, a later focus loss still commits nothing.
    editor.focusLost (juce::Component::focusChangedByMouseClick);
    EXPECT_FALSE (committed);
}
} // namespace
