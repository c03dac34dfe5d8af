#pragma once

#include "plugin/PluginProcessor.h"
#include "ui/AboutOverlay.h"
#include "ui/EditorServices.h"
#include "ui/InlineValueEditor.h"
#include "ui/LockableButton.h"
#include "ui/PresetMenuButton.h"
#include "ui/TrackNameEditor.h"
#include "ui/TslKeyPair.h"
#include "ui/TslLinkKeys.h"
#include "ui/TslLookAndFeel.h"

#include <memory>

/** The plug-in window: a hardware-style panel laid out on an 860 x 500 design canvas and scaled
    uniformly (fixed 1.72 aspect ratio) to whatever size the host gives it.

    Children: the strength and dereverb faders, the inline strength value editor, the link keys, the
    engine and latency key pairs, the BYPASS and DELTA lockable keys, the preset key, the inline
    track-name editor and the about overlay. Everything else (display window, meters, engraving) is
    painted by the editor itself. A 33 ms timer smooths the processor's meters, mirrors its bypass and
    delta flags and repaints. Message thread only; the processor is read through atomics and the
    track-name accessors. The track-display and preset menus reach the editor through EditorServices.
*/
class TessalyProAudioProcessorEditor : public juce::AudioProcessorEditor, public EditorServices, private juce::Timer
{
public:
    explicit TessalyProAudioProcessorEditor (TessalyProAudioProcessor&);
    ~TessalyProAudioProcessorEditor() override;

    static constexpr int designWidth = 860;
    static constexpr int designHeight = 500;

    void paint (juce::Graphics&) override;
    void paintOverChildren (juce::Graphics&) override;
    void resized() override;
    void mouseDown (const juce::MouseEvent&) override;
    void mouseDoubleClick (const juce::MouseEvent&) override;

    /** One segmented meter in design units (see PanelPainter::drawSegmentedMeter). */
    void drawSegmentedMeter (juce::Graphics&, juce::Rectangle<float> area, float level, const juce::String& label,
                             const juce::String& valueText, bool voice) const;

    // EditorServices
    void chooseFactoryProgram (int index) override;
    void loadPresetFile (const juce::File&) override;
    void savePresetFile (const juce::File& chosen) override;
    std::unique_ptr<juce::FileChooser>& getPresetChooser() noexcept override { return presetChooser; }
    void openTrackNameEditor() override;
    void resetTrackName() override;

    /** Popup menu of the track display ("Rename track display...", "Reset to DAW name"). */
    void showTrackNameMenu();

    /** The preset key's menu (factory programs, user presets, save, open folder). */
    void showPresetMenu();

    /** One timer step without the visibility check: smooth the meters, mirror the flags. */
    void updateFromProcessor();

    /** Design-unit scale: min (width / 860, height / 500). */
    float getScale() const noexcept;

    // Children, for the screenshot tool and the tests.
    juce::Slider& getStrengthFader() noexcept { return strengthFader; }
    juce::Slider& getDereverbFader() noexcept { return dereverbFader; }
    InlineValueEditor& getValueEditor() noexcept { return valueEditor; }
    TrackNameEditor& getTrackNameEditor() noexcept { return trackNameEditor; }
    LockableButton& getBypassKey() noexcept { return bypassKey; }
    LockableButton& getDeltaKey() noexcept { return deltaKey; }
    AboutOverlay& getAboutOverlay() noexcept { return *aboutOverlay; }
    TslLinkKeys& getLinkKeys() noexcept { return *linkKeys; }

    /** The smoothed meter values (bars) and readouts (numbers). */
    float getMeterIn() const noexcept { return meterIn; }
    float getMeterOut() const noexcept { return meterOut; }
    float getMeterVoice() const noexcept { return meterVoice; }
    float getReadoutVoice() const noexcept { return readoutVoice; }

private:
    void timerCallback() override;
    void setUpFader (juce::Slider&, bool amberCap);
    juce::Rectangle<float> strengthReadoutBox() const noexcept;

    TessalyProAudioProcessor& processor;
    TslLookAndFeel lookAndFeel;
    juce::Slider strengthFader, dereverbFader;
    std::unique_ptr<juce::AudioProcessorValueTreeState::SliderAttachment> strengthAttachment, dereverbAttachment;
    InlineValueEditor valueEditor;
    std::unique_ptr<TslLinkKeys> linkKeys;
    std::unique_ptr<TslKeyPair> engineKeys, latencyKeys;
    LockableButton bypassKey{"BYPASS"};
    LockableButton deltaKey{"DELTA"};
    PresetMenuButton presetButton{"PRESETS"};
    std::unique_ptr<juce::FileChooser> presetChooser;
    TrackNameEditor trackNameEditor;
    float meterIn = -60.0f, meterOut = -60.0f, meterVoice = 0.0f;
    float readoutIn = -60.0f, readoutOut = -60.0f, readoutVoice = 0.0f;
    bool constructed = false;
    std::unique_ptr<AboutOverlay> aboutOverlay;
    juce::Image grainTexture;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (TessalyProAudioProcessorEditor)
};
