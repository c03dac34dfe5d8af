#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <memory>

class TslLookAndFeel;

/** Two side-by-side keys bound to a two-way choice parameter (left = choice 0, right = choice 1).

    Clicking the unselected key sets the parameter as one complete gesture; the keys follow changes
    from the host or a link through the parameter attachment. */
class TslKeyPair : public juce::Component
{
public:
    /** The parameter must exist in the tree. */
    TslKeyPair (juce::AudioProcessorValueTreeState& state, const juce::String& parameterID,
                const juce::String& leftLabel, const juce::String& rightLabel);
    ~TslKeyPair() override;

    /** 0 = left key selected, 1 = right key. */
    int getSelected() const noexcept { return selected; }

    void paint (juce::Graphics&) override;
    void mouseDown (const juce::MouseEvent&) override;
    void mouseUp (const juce::MouseEvent&) override;
    void mouseExit (const juce::MouseEvent&) override;

    /** Draws one key of the pair: plate, cap, LED and centred legend. */
    void drawKey (juce::Graphics&, juce::Rectangle<float> r, const juce::String& label, bool isSelected,
                  bool isPressed) const;

    /** Borrowed drawing helpers; nothing is drawn without them. */
    TslLookAndFeel* lookAndFeel = nullptr;

private:
    std::unique_ptr<juce::ParameterAttachment> attachment;
    const juce::String leftLabel, rightLabel;
    const juce::Font font;
    int selected = 0;
    bool pressed = false;
    int pressedKey = 0;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (TslKeyPair)
};
