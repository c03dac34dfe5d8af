#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

class TslLookAndFeel;

/** The PRESETS key: shows pressed while the mouse is down and calls onClick on mouse-down (the
    editor opens the preset menu from there). */
class PresetMenuButton : public juce::Component
{
public:
    explicit PresetMenuButton (const juce::String& legendText = "PRESETS");
    ~PresetMenuButton() override;

    std::function<void()> onClick;

    void paint (juce::Graphics&) override;
    void mouseDown (const juce::MouseEvent&) override;
    void mouseUp (const juce::MouseEvent&) override;
    void mouseExit (const juce::MouseEvent&) override;

    bool isPressed() const noexcept { return pressed; }

    const juce::String legend;
    /** Borrowed drawing helpers; without them the key paints a plain fallback. */
    TslLookAndFeel* lookAndFeel = nullptr;

private:
    bool pressed = false;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (PresetMenuButton)
};
