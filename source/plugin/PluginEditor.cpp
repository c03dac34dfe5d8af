/*
 * Builds and drives the plugin's resizable panel. Every child is laid out in fixed design
 * coordinates and scaled by one affine transform, so mouse hit tests scale PanelPainter's design
 * rectangles by the same factor. The two faders use slider attachments. Bypass, delta and the
 * meter levels are processor atomics that a 33 ms timer polls and smooths before each repaint, and
 * paint() hands a snapshot of them to PanelPainter. Popup menus run asynchronously and reach the
 * editor through a SafePointer, because the editor may close before a choice arrives.
 */
#include "plugin/PluginEditor.h"
#include "services/EditorSize.h"

#include "services/PresetFiles.h"
#include "services/TslRuntimeOptions.h"
#include "ui/Palette.h"
#include "ui/PanelPainter.h"
#include "ui/PresetMenu.h"
#include "ui/TrackNameMenu.h"

namespace
{
using EditorSize::maxHeight;
using EditorSize::maxWidth;
using EditorSize::minHeight;
using EditorSize::minWidth;
// These are design coordinates, like every child bound here; the transform set in resized() scales
// them to the window.
const juce::Rectangle<int> trackEditorBounds{427, 34, 88, 31};

// Maps a design-space rectangle into the editor's local pixels, where mouse positions arrive.
juce::Rectangle<float> scaled (juce::Rectangle<float> r, float s)
{
    return r * s;
}
} // namespace

TessalyProAudioProcessorEditor::TessalyProAudioProcessorEditor (TessalyProAudioProcessor& p) :
    juce::AudioProcessorEditor (p), processor (p)
{
    setLookAndFeel (&lookAndFeel);

    setResizable (true, true);
    setResizeLimits (minWidth, minHeight, maxWidth, maxHeight);
    // A fixed ratio keeps the width and height scale factors equal, so getScale() fills the window
    // without letterboxing.
    getConstrainer()->setFixedAspectRatio ((double) designWidth / (double) designHeight);

    juce::Desktop::getInstance().setGlobalScaleFactor (1.0f);
    setOpaque (true);

    setUpFader (strengthFader, false);
    setUpFader (dereverbFader, true);
    strengthAttachment = std::make_unique<juce::AudioProcessorValueTreeState::SliderAttachment> (
        processor.parameters, "strength", strengthFader);
    dereverbAttachment = std::make_unique<juce::AudioProcessorValueTreeState::SliderAttachment> (
        processor.parameters, "dereverb_amount", dereverbFader);

    valueEditor.setMultiLine (false);
    valueEditor.setJustification (juce::Justification::centred);
    valueEditor.setIndents (2, 2);
    const juce::Colour valueText (Palette::ValueField::text);
    valueEditor.setColour (juce::TextEditor::backgroundColourId, juce::Colour (Palette::ValueField::background));
    valueEditor.setColour (juce::TextEditor::textColourId, valueText);
    valueEditor.setColour (juce::TextEditor::highlightColourId, valueText.withAlpha (0.3f));
    valueEditor.setColour (juce::TextEditor::outlineColourId, juce::Colours::transparentBlack);
    valueEditor.setColour (juce::TextEditor::focusedOutlineColourId, valueText.withAlpha (0.6f));
    valueEditor.setColour (juce::CaretComponent::caretColourId, valueText);
    valueEditor.setFont (juce::Font (juce::Font::getDefaultSansSerifFontName(), 13.0f, juce::Font::bold));
    // The field shows the fader value times 0.1, so typing 4.5 sets the fader to 45, clamped to
    // its range. The synchronous notification lets the attachment pass the value to the parameter
    // before the repaint.
    valueEditor.onCommit = [this] (double v)
    {
        strengthFader.setValue (juce::jlimit (strengthFader.getMinimum(), strengthFader.getMaximum(), v / 0.1),
                                juce::sendNotificationSync);
        repaint();
    };
    // Added hidden: it only appears on a double-click on the strength readout.
    addChildComponent (valueEditor);

    trackNameEditor.setMultiLine (false);
    trackNameEditor.setJustification (juce::Justification::centredRight);
    trackNameEditor.setIndents (2, 2);
    trackNameEditor.setInputRestrictions (TrackNameEditor::maxLength, TrackNameEditor::allowedCharacters);
    const juce::Colour trackText (Palette::TrackNameField::text);
    trackNameEditor.setColour (juce::TextEditor::backgroundColourId,
                               juce::Colour (Palette::TrackNameField::background));
    trackNameEditor.setColour (juce::TextEditor::textColourId, trackText);
    trackNameEditor.setColour (juce::TextEditor::highlightColourId, trackText.withAlpha (0.3f));
    trackNameEditor.setColour (juce::TextEditor::outlineColourId, juce::Colours::transparentBlack);
    trackNameEditor.setColour (juce::TextEditor::focusedOutlineColourId, trackText.withAlpha (0.5f));
    trackNameEditor.setColour (juce::CaretComponent::caretColourId, trackText);
    trackNameEditor.setFont (TslLookAndFeel::cssDseg14 (18.0f, 1.5f));
    trackNameEditor.onCommit = [this] (const juce::String& text)
    {
        processor.setUserTrackName (text);
        repaint();
    };
    addChildComponent (trackNameEditor);

    // Both keys bind to processor atomics rather than parameters. A click stores the key's state,
    // and the timer copies later changes back into the key.
    for (auto* key : {&bypassKey, &deltaKey})
    {
        auto& flag = key == &bypassKey ? processor.bypassed : processor.deltaMode;
        key->lookAndFeel = &lookAndFeel;
        key->setLocked (true);
        key->setOn (flag.load());
        // The flag reference points into the processor, which outlives its editor.
        key->onClick = [key, &flag] { flag.store (key->isOn()); };
        addAndMakeVisible (*key);
    }

    linkKeys = std::make_unique<TslLinkKeys> (&processor.linkGroups, &lookAndFeel);
    linkKeys->onToggle = [this] (int group) { processor.toggleLinkGroup (group); };
    addAndMakeVisible (*linkKeys);

    engineKeys = std::make_unique<TslKeyPair> (processor.parameters, "engine_type", "LOW", "HIGH");
    latencyKeys = std::make_unique<TslKeyPair> (processor.parameters, "latency_mode", "ZERO", "LOW");
    for (auto* pair : {engineKeys.get(), latencyKeys.get()})
    {
        pair->lookAndFeel = &lookAndFeel;
        addAndMakeVisible (*pair);
    }

    presetButton.lookAndFeel = &lookAndFeel;
    presetButton.onClick = [this] { showPresetMenu(); };
    addAndMakeVisible (presetButton);

    lookAndFeel.applyPopupMenuColours();

    // The overlay is created before constructed is set, so it exists by the time resized() first
    // stores the size.
    aboutOverlay = std::make_unique<AboutOverlay>();
    aboutOverlay->lookAndFeel = &lookAndFeel;
    addChildComponent (*aboutOverlay);
    aboutOverlay->setBounds (getLocalBounds());
    // Until now resized() must not store the size: setResizeLimits and the aspect ratio can resize
    // the editor early, which would overwrite the saved size before the next line reads it.
    constructed = true;

    // The saved size is clamped, so a stored size outside the limits still opens at a legal size.
    setSize (juce::jlimit (minWidth, maxWidth, processor.editorWidth),
             juce::jlimit (minHeight, maxHeight, processor.editorHeight));
    // Roughly 30 meter updates per second.
    startTimer (33);
}

TessalyProAudioProcessorEditor::~TessalyProAudioProcessorEditor()
{
    stopTimer();
    // Remembers the last size as a runtime option when the editor closes.
    TslRuntimeOptions::writeEditorSize (getWidth(), getHeight());
    // Detaches the look-and-feel member before it is destroyed along with the editor.
    setLookAndFeel (nullptr);
}

// The slider's own colours are made transparent because the panel painter draws the faders from
// their bounds and values. The two properties are left on the component for whatever renders it.
void TessalyProAudioProcessorEditor::setUpFader (juce::Slider& fader, bool amberCap)
{
    fader.setSliderStyle (juce::Slider::LinearVertical);
    fader.setTextBoxStyle (juce::Slider::NoTextBox, true, 0, 0);
    fader.setColour (juce::Slider::backgroundColourId, juce::Colours::transparentBlack);
    fader.setColour (juce::Slider::trackColourId, juce::Colours::transparentBlack);
    fader.setColour (juce::Slider::thumbColourId, juce::Colours::transparentBlack);
    fader.getProperties().set ("amberCap", amberCap);
    fader.getProperties().set ("smoothScale", false);
    addAndMakeVisible (fader);
}

float TessalyProAudioProcessorEditor::getScale() const noexcept
{
    // The result is the design-to-window factor: a window twice the design size gives 2. Taking
    // the smaller ratio keeps the panel inside the window if the two ever differ.
    return juce::jmin ((float) getWidth() / (float) designWidth, (float) getHeight() / (float) designHeight);
}

void TessalyProAudioProcessorEditor::resized()
{
    // The processor keeps the size so that a reopened editor starts at it.
    if (constructed)
    {
        processor.editorWidth = getWidth();
        processor.editorHeight = getHeight();
    }

    // Fixed design bounds; only the transform below changes with the window size.
    strengthFader.setBounds (74, 98, 104, 324);
    dereverbFader.setBounds (198, 98, 104, 324);
    // The host may resize while the constructor is still building the owned children.
    if (linkKeys != nullptr)
        linkKeys->setBounds (380, 164, 186, 30);
    if (engineKeys != nullptr)
        engineKeys->setBounds (380, 222, 186, 40);
    if (latencyKeys != nullptr)
        latencyKeys->setBounds (380, 290, 186, 40);
    bypassKey.setBounds (380, 346, 186, 64);
    deltaKey.setBounds (380, 422, 186, 64);
    presetButton.setBounds (669, 54, 89, 21);
    if (aboutOverlay != nullptr)
        aboutOverlay->setBounds (0, 0, designWidth, designHeight);

    // The resizable corner keeps its native size in the window's corner, while every other child,
    // including the two text fields, is scaled.
    const auto transform = juce::AffineTransform::scale (getScale());
    for (auto* child : getChildren())
        if (child != resizableCorner.get())
            child->setTransform (transform);
}

juce::Rectangle<float> TessalyProAudioProcessorEditor::strengthReadoutBox() const noexcept
{
    const auto f = strengthFader.getBounds().toFloat();
    // Centres a 74 by 27 box 8 units under the fader. With the strength fader at x 74, width 104
    // and bottom 422, the box starts at x 89, y 430.
    return {f.getX() + f.getWidth() / 2.0f - 37.0f, f.getBottom() + 8.0f, 74.0f, 27.0f};
}

void TessalyProAudioProcessorEditor::updateFromProcessor()
{
    // One-pole smoothing per 33 ms tick: a jump from 0 dB to -20 dB moves the bar to -3.6 dB on
    // the first tick.
    meterIn = 0.82f * meterIn + 0.18f * processor.inputLevelDb.load();
    meterOut = 0.82f * meterOut + 0.18f * processor.outputLevelDb.load();
    meterVoice = 0.7f * meterVoice + 0.3f * processor.voiceActivity.load();

    // The numeric readouts smooth the already smoothed meters again, so the digits settle more
    // slowly than the bars.
    readoutIn = 0.92f * readoutIn + 0.08f * meterIn;
    readoutOut = 0.92f * readoutOut + 0.08f * meterOut;
    readoutVoice = 0.8f * readoutVoice + 0.2f * meterVoice;

    // Catches bypass or delta changes made outside the editor, and repaints a key only when its
    // state differs.
    for (auto* key : {&bypassKey, &deltaKey})
    {
        const bool flag = (key == &bypassKey ? processor.bypassed : processor.deltaMode).load();
        if (flag != key->isOn())
        {
            key->setOn (flag);
            key->repaint();
        }
    }
}

void TessalyProAudioProcessorEditor::timerCallback()
{
    // A hidden editor skips the smoothing too, so the meters resume from their last values when it
    // is shown again.
    if (!isShowing())
        return;

    updateFromProcessor();
    repaint();
}

void TessalyProAudioProcessorEditor::mouseDown (const juce::MouseEvent& e)
{
    // A press on the panel ends an open entry as Return would: the panel takes no focus from it.
    valueEditor.commitIfPressedOutside (e);
    trackNameEditor.commitIfPressedOutside (e);

    const float s = getScale();

    // The panel rectangles are in design space, so they are scaled before testing the mouse
    // position.
    if (e.mods.isPopupMenu())
    {
        if (scaled (PanelPainter::trackDisplay, s).contains (e.position))
            showTrackNameMenu();
    }
    else if (scaled (PanelPainter::logoPlate, s).contains (e.position))
    {
        aboutOverlay->setVisible (true);
        aboutOverlay->toFront (true);
    }
}

void TessalyProAudioProcessorEditor::mouseDoubleClick (const juce::MouseEvent& e)
{
    const float s = getScale();

    // The track display takes priority over the readout box when testing which area a double-click
    // hit.
    if (scaled (PanelPainter::trackDisplay, s).contains (e.position))
    {
        openTrackNameEditor();
    }
    else if (scaled (strengthReadoutBox(), s).contains (e.position))
    {
        // Unscaled bounds are right here because the child transform scales the field along with
        // the panel.
        valueEditor.setBounds (strengthReadoutBox().toNearestInt());
        // For example, a fader value of 30 shows as 3.00, the form onCommit converts back.
        valueEditor.setText (juce::String (strengthFader.getValue() * 0.1, 2), false);
        valueEditor.setVisible (true);
        valueEditor.toFront (true);
        valueEditor.grabKeyboardFocus();
        valueEditor.selectAll();
    }
}

void TessalyProAudioProcessorEditor::openTrackNameEditor()
{
    // Fixed design bounds over the track display, scaled by the child transform.
    trackNameEditor.setBounds (trackEditorBounds);
    trackNameEditor.setText (processor.getUserTrackName(), false);
    trackNameEditor.setVisible (true);
    trackNameEditor.toFront (true);
    trackNameEditor.grabKeyboardFocus();
    trackNameEditor.selectAll();
}

void TessalyProAudioProcessorEditor::resetTrackName()
{
    processor.setUserTrackName ({});
    repaint();
}

void TessalyProAudioProcessorEditor::chooseFactoryProgram (int index)
{
    processor.setCurrentProgram (index);
}

void TessalyProAudioProcessorEditor::loadPresetFile (const juce::File& file)
{
    tsl_presets::loadPreset (processor, file);
}

void TessalyProAudioProcessorEditor::savePresetFile (const juce::File& chosen)
{
    // The user just chose where to save, so a failure is reported right there rather than lost.
    juce::String error;
    // The alert needs both an empty result and error text, so a save that fails without text stays
    // silent.
    if (PresetMenu::saveChosenFile (processor, chosen, &error) == juce::File() && error.isNotEmpty())
        juce::AlertWindow::showMessageBoxAsync (juce::MessageBoxIconType::WarningIcon, "Preset not saved", error, {},
                                                this);
}

void TessalyProAudioProcessorEditor::showTrackNameMenu()
{
    auto menu = TrackNameMenu::build (processor.getUserTrackName().isNotEmpty());
    menu.setLookAndFeel (&lookAndFeel);

    const auto area = localAreaToGlobal (scaled (PanelPainter::trackDisplay, getScale()).toNearestInt());
    // The menu finishes after this call returns. If the editor is deleted first, handleResult
    // receives nullptr.
    juce::Component::SafePointer<TessalyProAudioProcessorEditor> safe (this);
    menu.showMenuAsync (juce::PopupMenu::Options().withTargetScreenArea (area),
                        [safe] (int result) { TrackNameMenu::handleResult (safe.getComponent(), result); });
}

void TessalyProAudioProcessorEditor::showPresetMenu()
{
    // The list is captured by value, so a chosen index refers to the same files the menu showed,
    // even if the folder changes meanwhile.
    const auto files = tsl_presets::listUserPresets();
    auto menu = PresetMenu::build (files);
    menu.setLookAndFeel (&lookAndFeel);

    juce::Component::SafePointer<TessalyProAudioProcessorEditor> safe (this);
    menu.showMenuAsync (juce::PopupMenu::Options().withTargetComponent (&presetButton),
                        [safe, files] (int result) { PresetMenu::handleResult (safe.getComponent(), result, files); });
}

void TessalyProAudioProcessorEditor::paint (juce::Graphics& g)
{
    // A snapshot of smoothed levels, fader state and flags, so the painter needs no access to the
    // editor.
    PanelPainter::Readings r;
    r.meterIn = meterIn;
    r.meterOut = meterOut;
    r.meterVoice = meterVoice;
    r.readoutIn = readoutIn;
    r.readoutOut = readoutOut;
    r.readoutVoice = readoutVoice;
    r.strengthFaderBounds = strengthFader.getBounds().toFloat();
    r.dereverbFaderBounds = dereverbFader.getBounds().toFloat();
    r.strengthValue = strengthFader.getValue();
    r.dereverbValue = dereverbFader.getValue();
    r.valueEditorVisible = valueEditor.isVisible();
    r.trackNameEditorVisible = trackNameEditor.isVisible();
    r.bypassed = processor.bypassed.load();
    r.trackLabel = processor.getDisplayedTrackLabel();

    PanelPainter::paintPanel (g, lookAndFeel, grainTexture, getScale(), r);
}

void TessalyProAudioProcessorEditor::paintOverChildren (juce::Graphics& g)
{
    // The unsupported-rate warning covers the children, but it is suppressed while the about
    // overlay is open.
    if (processor.rateSupported.load() || aboutOverlay->isVisible())
        return;

    PanelPainter::paintUnsupportedRate (g, getWidth(), getHeight(), getScale(), processor.currentSampleRate.load());
}

void TessalyProAudioProcessorEditor::drawSegmentedMeter (juce::Graphics& g, juce::Rectangle<float> area, float level,
                                                         const juce::String& label, const juce::String& valueText,
                                                         bool voice) const
{
    PanelPainter::drawSegmentedMeter (g, lookAndFeel, area, level, label, valueText, voice);
}
