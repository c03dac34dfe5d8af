// Drives the real editor with synthesised mouse and key events and menu results.
#include "EditorTestHelpers.h"
#include "services/ManualHelper.h"
#include "services/PresetFiles.h"
#include "services/TslRuntimeOptions.h"
#include "ui/PresetMenu.h"
#include "ui/TrackNameMenu.h"

#include <functional>
#include <malloc.h>
#include <map>

using namespace editor_test;

namespace
{
// Reads the plain (unnormalised) strength, which is the value the value editor and presets write.
float strengthOf (TessalyProAudioProcessor& p)
{
    return p.parameters.getRawParameterValue ("strength")->load();
}

void setStrength (TessalyProAudioProcessor& p, float plain)
{
    // setValueNotifyingHost takes 0..1, so the plain value is converted first. Setting it through
    // the host path makes the editor see the change as host automation would.
    auto* param = p.parameters.getParameter ("strength");
    param->setValueNotifyingHost (param->convertTo0to1 (plain));
}

/** Double-clicks the strength readout at scale-dependent pixel `pixel` and commits `text` with Return. */
void typeIntoValueEditor (EditorRig& rig, juce::Point<float> pixel, const juce::String& text, int key)
{
    auto& editor = *rig.editor;
    // The double-click point goes to mouseAt unchanged, so callers pass it already in window
    // pixels.
    editor.mouseDoubleClick (mouseAt (editor, pixel, leftButton, 2));
    // An ASSERT failing here returns only from this helper; the caller's checks still run.
    ASSERT_TRUE (editor.getValueEditor().isVisible());
    editor.getValueEditor().setText (text, false);
    // Both Return and Escape must be consumed and must close the entry; only their effect on the
    // value differs.
    EXPECT_TRUE (editor.getValueEditor().keyPressed (juce::KeyPress (key)));
    EXPECT_FALSE (editor.getValueEditor().isVisible());
}
} // namespace

TEST (EditorInteraction, ValueEditorOpensOnStrengthReadoutAtAnyScale)
{
    // Points are in window pixels: at width 430 the editor draws at half scale, so the readout
    // point halves from (126, 442) to (63, 221).
    for (const auto& [width, pixel] :
         {std::pair{860, juce::Point<float> (126.0f, 442.0f)}, std::pair{430, juce::Point<float> (63.0f, 221.0f)}})
    {
        // The height keeps the 860:500 ratio, so 430 * 500 / 860 = 250.
        EditorRig rig (width, width * 500 / 860);
        setStrength (rig.processor, 100.0f);
        rig.editor->mouseDoubleClick (mouseAt (*rig.editor, pixel, leftButton, 2));
        auto& valueEditor = rig.editor->getValueEditor();
        EXPECT_TRUE (valueEditor.isVisible()) << width;
        // The readout shows strength in tenths: 100 displays as "10.00".
        EXPECT_EQ (valueEditor.getText(), "10.00");
        // Local bounds stay in 860-wide layout units at both sizes. Only the bounds in the parent
        // follow the editor's scale, rounded outward to whole pixels.
        EXPECT_EQ (valueEditor.getBounds(), juce::Rectangle<int> (89, 430, 74, 27));
        EXPECT_EQ (valueEditor.getBoundsInParent(),
                   (juce::Rectangle<float> (89, 430, 74, 27) * rig.editor->getScale()).getSmallestIntegerContainer());
    }

    // The dereverb readout has no inline editor.
    EditorRig rig;
    // The same double-click on the dereverb readout must open nothing.
    rig.editor->mouseDoubleClick (mouseAt (*rig.editor, {250.0f, 442.0f}, leftButton, 2));
    EXPECT_FALSE (rig.editor->getValueEditor().isVisible());
}

TEST (EditorInteraction, ValueEditorCommitsTenthsOfStrength)
{
    struct Case
    {
        const char* text;
        int key;
        float expected;
    };
    // The entry is in tenths of strength: "5" gives 50, "3.72" gives 37.2. Results are clamped to
    // the fader range, so "12" gives 100 and "-4" gives 0.
    const Case cases[] = {
        {"5", juce::KeyPress::returnKey, 50.0f},
        {"12", juce::KeyPress::returnKey, 100.0f},
        {"abc", juce::KeyPress::returnKey, 42.0f}, // text that is no number keeps the value
        {"", juce::KeyPress::returnKey, 42.0f},    // nor does an empty entry
        {"3.72", juce::KeyPress::returnKey, 37.2f},
        {"2,5", juce::KeyPress::returnKey, 25.0f}, // a decimal comma reads as a point
        {"-4", juce::KeyPress::returnKey, 0.0f},
        {"5", juce::KeyPress::escapeKey, 42.0f}, // Escape leaves the fader alone
    };

    for (const auto& c : cases)
    {
        // Each case gets a fresh rig and starts from 42, so an earlier case cannot leak its value
        // into a later one.
        EditorRig rig;
        setStrength (rig.processor, 42.0f);
        typeIntoValueEditor (rig, {126.0f, 442.0f}, c.text, c.key);
        EXPECT_NEAR (strengthOf (rig.processor), c.expected, 1.0e-3f) << c.text;
    }
}

TEST (EditorInteraction, PressOnThePanelCommitsAnOpenEntry)
{
    const auto pressElsewhere = [] (EditorRig& rig)
    {
        // Scaling the layout point puts the press on the same blank spot of the panel at both
        // window sizes.
        const auto where = juce::Point<float> (700.0f, 300.0f) * rig.editor->getScale(); // blank panel
        rig.editor->mouseDown (mouseAt (*rig.editor, where, leftButton));
    };

    for (const int width : {860, 430})
    {
        EditorRig rig (width, width * 500 / 860);
        setStrength (rig.processor, 42.0f);
        const float s = rig.editor->getScale();
        auto& valueEditor = rig.editor->getValueEditor();
        rig.editor->mouseDoubleClick (mouseAt (*rig.editor, juce::Point<float> (126.0f, 442.0f) * s, leftButton, 2));
        ASSERT_TRUE (valueEditor.isVisible());
        // Clearing the field and typing key by key runs the editor's own key handling, not just
        // setText. "6,5" must then commit as 65.
        valueEditor.setText ({}, false);
        for (const auto ch : juce::String ("6,5"))
            valueEditor.keyPressed (juce::KeyPress (ch, 0, ch));
        // A press on the panel commits the open entry rather than discarding it.
        pressElsewhere (rig);
        EXPECT_FALSE (valueEditor.isVisible()) << width;
        EXPECT_NEAR (strengthOf (rig.processor), 65.0f, 1.0e-3f) << width;

        rig.editor->openTrackNameEditor();
        rig.editor->getTrackNameEditor().setText ("solo", false);
        pressElsewhere (rig);
        EXPECT_FALSE (rig.editor->getTrackNameEditor().isVisible()) << width;
        // The label is stored upper-cased: "solo" becomes "SOLO".
        EXPECT_EQ (rig.processor.getUserTrackName(), "SOLO") << width;

        // With nothing open, a press on the panel must not commit anything again.
        pressElsewhere (rig); // nothing open: nothing changes
        EXPECT_NEAR (strengthOf (rig.processor), 65.0f, 1.0e-3f) << width;
    }
}

TEST (EditorInteraction, TrackNameEditorTakesFourCharactersAndStoresFilteredLabel)
{
    EditorRig rig;
    auto& editor = *rig.editor;
    rig.processor.setUserTrackName ("ab");

    // A single left click on the display does nothing; a double-click opens the editor with the label.
    editor.mouseDown (mouseAt (editor, {470.0f, 50.0f}, leftButton));
    EXPECT_FALSE (editor.getTrackNameEditor().isVisible());
    EXPECT_FALSE (editor.getAboutOverlay().isVisible());
    editor.mouseDoubleClick (mouseAt (editor, {470.0f, 50.0f}, leftButton, 2));

    auto& trackEditor = editor.getTrackNameEditor();
    ASSERT_TRUE (trackEditor.isVisible());
    EXPECT_EQ (trackEditor.getText(), "AB");
    // The bounds are given in 860-wide layout units; this rig uses the default size.
    EXPECT_EQ (trackEditor.getBounds(), juce::Rectangle<int> (427, 34, 88, 31));

    trackEditor.setText ({}, false);
    for (const auto ch : juce::String ("my vocals"))
        trackEditor.keyPressed (juce::KeyPress (ch, 0, ch));
    // Only four characters fit. The space counts as one, so "my vocals" stops at "my v".
    EXPECT_EQ (trackEditor.getText(), "my v"); // the fifth character is refused

    trackEditor.keyPressed (juce::KeyPress (juce::KeyPress::returnKey));
    EXPECT_FALSE (trackEditor.isVisible());
    EXPECT_EQ (rig.processor.getUserTrackName(), "MY V");

    // Escape hides without storing.
    editor.openTrackNameEditor();
    trackEditor.setText ("zz", false);
    // Escape hides the editor and keeps the previously stored "MY V".
    trackEditor.keyPressed (juce::KeyPress (juce::KeyPress::escapeKey));
    EXPECT_FALSE (trackEditor.isVisible());
    EXPECT_EQ (rig.processor.getUserTrackName(), "MY V");
}

/** Counts the host notifications that say saved state outside the parameters changed. */
struct StateChangeCounter : juce::AudioProcessorListener
{
    // Parameter changes are ignored, so only non-parameter state changes are counted.
    void audioProcessorParameterChanged (juce::AudioProcessor*, int, float) override {}
    void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails& details) override
    {
        if (details.nonParameterStateChanged)
            ++count;
    }
    int count = 0;
};

TEST (EditorInteraction, LabelAndLinkChangesTellTheHost)
{
    EditorRig rig;
    auto& p = rig.processor;
    StateChangeCounter counter;
    p.addListener (&counter);

    struct Step
    {
        const char* name;
        std::function<void()> act;
        int notifications;
    };
    auto& keys = rig.editor->getLinkKeys();
    // Presses the link key strip at x, 15 in the strip's own coordinates.
    const auto clickKey = [&keys] (float x) { keys.mouseDown (mouseAt (keys, {x, 15.0f}, leftButton)); };
    // Each step must send exactly its number of notifications. "VOX" after "vox" sends none
    // because the label is stored upper-cased, so it does not change.
    const Step steps[] = {
        {"label set", [&] { p.setUserTrackName ("vox"); }, 1},
        {"same label again", [&] { p.setUserTrackName ("VOX"); }, 0},
        {"label from the editor",
         [&]
         {
             rig.editor->openTrackNameEditor();
             rig.editor->getTrackNameEditor().setText ("lead", false);
             rig.editor->getTrackNameEditor().keyPressed (juce::KeyPress (juce::KeyPress::returnKey));
         },
         1},
        {"label reset from the menu", [&] { TrackNameMenu::handleResult (rig.editor.get(), TrackNameMenu::resetItem); },
         1},
        {"link A on", [&] { clickKey (10.0f); }, 1},
        {"link C on", [&] { clickKey (170.0f); }, 1},
        {"link A off", [&] { clickKey (10.0f); }, 1},
        {"host restores a session",
         [&]
         {
             juce::MemoryBlock saved;
             p.getStateInformation (saved);
             // The label change is made before counter is cleared, so only the restore itself is
             // counted, and the restore must send nothing.
             p.setUserTrackName ("x");
             counter.count = 0;
             p.setStateInformation (saved.getData(), (int) saved.getSize());
         },
         0},
    };
    for (const auto& step : steps)
    {
        // The counter is cleared before each step so every count covers that step alone.
        counter.count = 0;
        step.act();
        EXPECT_EQ (counter.count, step.notifications) << step.name;
    }
    // A on, C on, A off leaves only C set, which reads as 4.
    EXPECT_EQ (p.linkGroups.load(), 4);
    // The restore brought back the label as saved after the menu reset, which is empty.
    EXPECT_EQ (p.getUserTrackName(), "");
    p.removeListener (&counter);
}

TEST (EditorInteraction, TrackNameMenu)
{
    auto enabledOf = [] (const juce::PopupMenu& menu)
    {
        std::map<int, bool> enabled;
        for (juce::PopupMenu::MenuItemIterator it (menu); it.next();)
            enabled[it.getItem().itemID] = it.getItem().isEnabled;
        return enabled;
    };
    EXPECT_EQ (enabledOf (TrackNameMenu::build (false)), (std::map<int, bool>{{1, true}, {2, false}}));
    EXPECT_EQ (enabledOf (TrackNameMenu::build (true)), (std::map<int, bool>{{1, true}, {2, true}}));

    EditorRig rig;
    rig.processor.setUserTrackName ("LEAD");
    // A result of 0 (menu dismissed) must neither change the label nor open the editor.
    TrackNameMenu::handleResult (rig.editor.get(), 0);
    EXPECT_EQ (rig.processor.getUserTrackName(), "LEAD");
    EXPECT_FALSE (rig.editor->getTrackNameEditor().isVisible());

    TrackNameMenu::handleResult (rig.editor.get(), TrackNameMenu::renameItem);
    EXPECT_TRUE (rig.editor->getTrackNameEditor().isVisible());
    rig.editor->getTrackNameEditor().keyPressed (juce::KeyPress (juce::KeyPress::escapeKey));

    TrackNameMenu::handleResult (rig.editor.get(), TrackNameMenu::resetItem);
    EXPECT_EQ (rig.processor.getUserTrackName(), "");

    // A null editor must be accepted and ignored.
    TrackNameMenu::handleResult (nullptr, TrackNameMenu::resetItem); // window already closed: nothing
}

TEST (EditorInteraction, LogoPlateOpensAboutOnlyOnPlainClick)
{
    for (const int width : {860, 430})
    {
        EditorRig rig (width, width * 500 / 860);
        auto& editor = *rig.editor;
        const float s = editor.getScale();

        // A right click on the plate and a left click just past its right edge must not open the
        // about overlay; only a plain left click on the plate does.
        editor.mouseDown (mouseAt (editor, juce::Point<float> (100.0f, 40.0f) * s, rightButton));
        EXPECT_FALSE (editor.getAboutOverlay().isVisible());
        editor.mouseDown (
            mouseAt (editor, juce::Point<float> (370.0f, 40.0f) * s, leftButton)); // just right of the plate
        EXPECT_FALSE (editor.getAboutOverlay().isVisible());
        editor.mouseDown (mouseAt (editor, juce::Point<float> (100.0f, 40.0f) * s, leftButton));
        EXPECT_TRUE (editor.getAboutOverlay().isVisible());
    }
}

TEST (EditorInteraction, AboutOverlayHitAreasAreHalfOpen)
{
    struct Case
    {
        const char* name;
        juce::Point<float> cardOffset;
        bool staysOpen;
    };
    // Offsets are relative to the card's top-left. An edge at offset 0 counts as inside, while the
    // right edge at 628 and the bottom edge at 399 count as outside. The close box corner and the
    // CLOSE key close the overlay, and other spots on the card keep it open.
    const Case cases[] = {
        {"left edge", {0.0f, 200.0f}, true},
        {"top edge", {300.0f, 0.0f}, true},
        {"right edge", {628.0f, 200.0f}, false},
        {"bottom edge", {300.0f, 399.0f}, false},
        {"outside", {-10.0f, 200.0f}, false},
        {"wordmark", {60.0f, 30.0f}, true},
        {"tagline", {60.0f, 56.0f}, true},
        {"empty card", {500.0f, 120.0f}, true},
        {"close box corner", {586.0f, 12.0f}, false},
        {"CLOSE key", {80.0f, 350.0f}, false},
    };

    EditorRig rig;
    auto& overlay = rig.editor->getAboutOverlay();
    const auto origin = overlay.getCardBounds().getPosition();
    for (const auto& c : cases)
    {
        // The overlay is reopened before each case because the closing cases hide it.
        overlay.setVisible (true);
        overlay.mouseDown (mouseAt (overlay, origin + c.cardOffset, leftButton));
        EXPECT_EQ (overlay.isVisible(), c.staysOpen) << c.name;
    }
}

TEST (EditorInteraction, AboutOverlayEscapeOnlyWithoutModifiers)
{
    EditorRig rig;
    auto& overlay = rig.editor->getAboutOverlay();
    overlay.setVisible (true);

    for (const auto mod : {juce::ModifierKeys::shiftModifier, juce::ModifierKeys::ctrlModifier,
                           juce::ModifierKeys::altModifier, juce::ModifierKeys::commandModifier})
    {
        // Escape with any one modifier must not be consumed and must leave the overlay open.
        EXPECT_FALSE (overlay.keyPressed (juce::KeyPress (juce::KeyPress::escapeKey, mod, 0)));
        EXPECT_TRUE (overlay.isVisible());
    }
    // Other keys are not consumed either.
    EXPECT_FALSE (overlay.keyPressed (juce::KeyPress ('a', 0, 'a')));
    EXPECT_TRUE (overlay.keyPressed (juce::KeyPress (juce::KeyPress::escapeKey)));
    EXPECT_FALSE (overlay.isVisible());
}

TEST (EditorInteraction, AboutOverlayForceOptionAndLicensesKey)
{
    EditorRig rig;
    auto& overlay = rig.editor->getAboutOverlay();
    overlay.setVisible (true);
    // The cached flag is shared state, so the test works from whatever value it holds. Toggling it
    // twice leaves it where it began.
    auto& force = TslRuntimeOptions::forceInstanceNumberCache();
    const bool start = force;

    const auto clickAt = [&] (juce::Rectangle<float> r)
    { overlay.mouseDown (mouseAt (overlay, r.getCentre(), leftButton)); };
    clickAt (overlay.getForceCheckBox());
    EXPECT_EQ (force, !start);
    // Each toggle is written to the settings file at once.
    EXPECT_TRUE (TslRuntimeOptions::getSettingsFile().loadFileAsString().contains (juce::String ("forceInstanceNo=") +
                                                                                   (start ? "0" : "1")));
    // A 20-pixel strip at the far left of the click area toggles the flag too.
    clickAt (overlay.getForceClickArea().withWidth (20.0f)); // far left of the click area, left of the label text
    EXPECT_EQ (force, start);
    EXPECT_TRUE (TslRuntimeOptions::getSettingsFile().loadFileAsString().contains (juce::String ("forceInstanceNo=") +
                                                                                   (start ? "1" : "0")));
    EXPECT_TRUE (overlay.isVisible());

    // LICENSES rewrites NOTICES.txt from the embedded text every time and opens it.
    juce::StringArray opened;
    // Replacing the opener records each target instead of opening it; it is cleared again before
    // the checks.
    AboutOverlay::opener = [&] (const juce::String& target) { opened.add (target); };
    const auto notices = ManualHelper::getUserManualDir().getChildFile ("NOTICES.txt");
    notices.getParentDirectory().createDirectory();
    // Text the user wrote into NOTICES.txt is overwritten by the next LICENSES click.
    notices.replaceWithText ("edited by the user");
    clickAt (overlay.getLicensesKey());
    clickAt (overlay.getManualKey());
    AboutOverlay::opener = nullptr;

    ASSERT_EQ (opened.size(), 2);
    EXPECT_EQ (opened[0], notices.getFullPathName());
    EXPECT_EQ (opened[1], ManualHelper::getUserManualDir().getChildFile ("Manual.html").getFullPathName());
    EXPECT_FALSE (notices.loadFileAsString().contains ("edited by the user"));
    EXPECT_GT (notices.getSize(), 100);
    EXPECT_TRUE (overlay.isVisible());
}

TEST (EditorInteraction, AboutTextLinesFitTheView)
{
    const auto text = AboutOverlay::getAboutText();
    EXPECT_TRUE (text.startsWith ("Version 1.1.6\n"));
    EXPECT_TRUE (text.endsWith ("\n"));
    for (const auto& needle :
         {"JUCE", "KissFFT", "DM Sans", "Oswald", "JetBrains Mono", "DSEG14", "SIL Open Font License 1.1",
          "THIRD-PARTY SOFTWARE", "DISCLAIMER", "NOTICES.txt", "Contact:"})
        EXPECT_TRUE (text.contains (needle)) << needle;

    juce::StringArray lines;
    lines.addLines (text);
    // Every line must be at most 51 characters long to fit the view.
    for (const auto& line : lines)
        EXPECT_LE (line.length(), 51) << line;
}

TEST (EditorInteraction, StoredSizeIsClampedAndCloseWritesSize)
{
    {
        TessalyProAudioProcessor processor;
        // Each dimension is clamped on its own: width 2000 becomes 1720 and height 50 becomes 93.
        // The clamping does not follow the aspect ratio.
        processor.editorWidth = 2000;
        processor.editorHeight = 50;
        std::unique_ptr<juce::AudioProcessorEditor> editor (processor.createEditor());
        EXPECT_EQ (editor->getWidth(), 1720);
        EXPECT_EQ (editor->getHeight(), 93);
    }
    // That editor stored its size on closing; without a stored size a new one opens at the default.
    TslRuntimeOptions::getEditorSizeFile().deleteFile();

    TessalyProAudioProcessor processor;
    std::unique_ptr<juce::AudioProcessorEditor> editor (processor.createEditor());
    EXPECT_EQ (editor->getBounds(), juce::Rectangle<int> (0, 0, 860, 500));
    editor->setSize (1032, 600);
    // Destroying the editor writes "1032x600" to the size file and copies the size into the
    // processor.
    editor.reset();
    EXPECT_EQ (TslRuntimeOptions::getEditorSizeFile().loadFileAsString(), "1032x600");
    EXPECT_EQ (processor.editorWidth, 1032);
    EXPECT_EQ (processor.editorHeight, 600);

    // The next editor opens at the stored size.
    editor.reset (processor.createEditor());
    EXPECT_EQ (editor->getWidth(), 1032);

    // The host resizes only along the 860 : 500 ratio, inside the limits.
    auto* constrainer = editor->getConstrainer();
    // 860 / 500 = 1.72.
    EXPECT_DOUBLE_EQ (constrainer->getFixedAspectRatio(), 1.72);
    // An oversized request is cut back to within 1720 x 1000 while staying near the ratio.
    editor->setBoundsConstrained ({0, 0, 3000, 3000});
    EXPECT_LE (editor->getWidth(), 1720);
    EXPECT_LE (editor->getHeight(), 1000);
    EXPECT_NEAR ((double) editor->getWidth() / editor->getHeight(), 1.72, 0.02);
    // An undersized request grows to at least 160 x 93.
    editor->setBoundsConstrained ({0, 0, 10, 10});
    EXPECT_GE (editor->getWidth(), 160);
    EXPECT_GE (editor->getHeight(), 93);
}

TEST (EditorInteraction, ChildrenScaleWithTheWindow)
{
    EditorRig rig (430, 250);
    auto& fader = rig.editor->getStrengthFader();
    // The fader's local bounds stay in layout units while its bounds in the parent halve: 74
    // becomes 37 and 324 becomes 162.
    EXPECT_EQ (fader.getBounds(), juce::Rectangle<int> (74, 98, 104, 324));
    EXPECT_EQ (fader.getBoundsInParent(), juce::Rectangle<int> (37, 49, 52, 162));
    EXPECT_EQ (rig.editor->getBypassKey().getBoundsInParent(), juce::Rectangle<int> (190, 173, 93, 32));
}

TEST (EditorInteraction, KeysFollowProcessorFlags)
{
    TessalyProAudioProcessor processor;
    // The flags are set before createEditor, so the new editor must take them at construction.
    // This editor starts with bypass on and locked.
    processor.bypassed = true;
    std::unique_ptr<TessalyProAudioProcessorEditor> editor (
        dynamic_cast<TessalyProAudioProcessorEditor*> (processor.createEditor()));
    EXPECT_TRUE (editor->getBypassKey().isOn());
    EXPECT_FALSE (editor->getDeltaKey().isOn());
    EXPECT_TRUE (editor->getBypassKey().isLocked());

    processor.bypassed = false;
    processor.deltaMode = true;
    editor->updateFromProcessor();
    EXPECT_FALSE (editor->getBypassKey().isOn());
    EXPECT_TRUE (editor->getDeltaKey().isOn());

    // Armed key clicked: the processor flag follows the key.
    auto& key = editor->getBypassKey();
    // Giving the key a fixed size puts the two clicks in known strips. The lower click at y 60
    // arms the key, and the click at y 20 then switches bypass on.
    key.setSize (186, 64);
    key.mouseDown (mouseAt (key, {90.0f, 60.0f}, leftButton)); // lock strip: arm
    key.mouseDown (mouseAt (key, {90.0f, 20.0f}, leftButton));
    EXPECT_TRUE (processor.bypassed.load());
}

TEST (EditorInteraction, PresetMenuChoosesProgramsAndLoadsUserFiles)
{
    const auto menuText = [] (const juce::PopupMenu& menu)
    {
        juce::StringArray items;
        for (juce::PopupMenu::MenuItemIterator it (menu); it.next();)
            items.add (it.getItem().isSeparator ? "---" : it.getItem().text + ":" + juce::String (it.getItem().itemID));
        return items.joinIntoString ("|");
    };
    // The two submenu headers carry ID 0.
    EXPECT_EQ (menuText (PresetMenu::build ({})),
               "Zero Latency:0|Low Latency:0|---|Save preset...:1|Open presets folder:2");

    // Every program item reads as the host reads that program (one list for both).
    auto host = std::make_unique<TessalyProAudioProcessor>();
    juce::StringArray programItems;
    const auto menu = PresetMenu::build ({});
    // The recursive iterator also walks submenus. Only leaf items in the 12 IDs from
    // firstProgramItem are taken as programs.
    for (juce::PopupMenu::MenuItemIterator it (menu, true); it.next();)
        if (it.getItem().itemID >= PresetMenu::firstProgramItem && it.getItem().subMenu == nullptr &&
            it.getItem().itemID < PresetMenu::firstProgramItem + 12)
            programItems.add (it.getItem().text + "=" +
                              host->getProgramName (it.getItem().itemID - PresetMenu::firstProgramItem));
    // The menu must list exactly as many programs as the host reports.
    ASSERT_EQ (programItems.size(), host->getNumPrograms());
    for (const auto& item : programItems)
        EXPECT_TRUE (item.fromFirstOccurrenceOf ("=", false, false) // the host adds " [ZL]" or " [LL]"
                         .startsWith (item.upToFirstOccurrenceOf ("=", false, false) + " ["))
            << item;

    const auto folder = tsl_presets::ensurePresetsFolder();
    const auto talk = folder.getChildFile ("Talk.tslpreset");
    // The comma in "55,5" reads as a decimal point, so loading the file sets strength to 55.5.
    talk.replaceWithText ("strength = 55,5\n");
    EXPECT_EQ (menuText (PresetMenu::build ({talk})),
               "Zero Latency:0|Low Latency:0|User:0|---|Save preset...:1|Open presets folder:2");

    EditorRig rig;
    PresetMenu::handleResult (rig.editor.get(), PresetMenu::firstUserItem, {talk});
    EXPECT_NEAR (strengthOf (rig.processor), 55.5f, 1.0e-3f);

    // An index past the file list and a null editor must both leave the strength untouched.
    PresetMenu::handleResult (rig.editor.get(), PresetMenu::firstUserItem + 1, {talk}); // stale index: nothing
    PresetMenu::handleResult (nullptr, PresetMenu::firstUserItem, {talk});
    EXPECT_NEAR (strengthOf (rig.processor), 55.5f, 1.0e-3f);

    // Item 1007 must select program 7.
    PresetMenu::handleResult (rig.editor.get(), 1007, {});
    EXPECT_EQ (rig.processor.getCurrentProgram(), 7);

    // Save dialog result: extension fixed; cancelled writes nothing.
    const auto written = PresetMenu::saveChosenFile (rig.processor, folder.getChildFile ("Mine.txt"));
    EXPECT_EQ (written, folder.getChildFile ("Mine.tslpreset"));
    EXPECT_TRUE (written.existsAsFile());
    EXPECT_EQ (PresetMenu::saveChosenFile (rig.processor, {}), juce::File());

    talk.deleteFile();
    written.deleteFile();
}

// Run under LeakSanitizer by tests/host/editor-leaks.sh: any editor part left behind is reported there.
TEST (EditorInteraction, OpenAndCloseHundredTimes)
{
    TessalyProAudioProcessor processor;
    // The desktop component count is taken first. After 100 opens and closes, that count must be
    // unchanged and the processor must hold no active editor.
    const int desktopComponents = juce::Desktop::getInstance().getNumComponents();
    for (int i = 0; i < 100; ++i)
    {
        std::unique_ptr<juce::AudioProcessorEditor> editor (processor.createEditor());
        static_cast<TessalyProAudioProcessorEditor*> (editor.get())->updateFromProcessor();
        // A snapshot on every tenth pass (10 in all) also paints each part once.
        if (i % 10 == 0)
            editor->createComponentSnapshot (editor->getLocalBounds());
    }
    EXPECT_EQ (juce::Desktop::getInstance().getNumComponents(), desktopComponents);
    EXPECT_EQ (processor.getActiveEditor(), nullptr);
}

TEST (EditorInteraction, TimerStepAllocatesNothing)
{
    EditorRig rig;
    rig.processor.inputLevelDb = -12.0f;
    rig.processor.bypassed = true;
    // The first update uses up the one repaint caused by the flag change. The next 1000 updates
    // must leave the allocated byte total reported by mallinfo2 unchanged.
    rig.editor->updateFromProcessor(); // the first flag change repaints the key once
    const auto before = mallinfo2();
    for (int i = 0; i < 1000; ++i)
        rig.editor->updateFromProcessor();
    const auto after = mallinfo2();
    EXPECT_EQ (after.uordblks, before.uordblks);
}
