/*
 * Draws and drives the PRESETS key. Mouse-down sets the pressed flag, repaints and fires onClick
 * at once; mouse-up or leaving the key clears the flag again. paint uses the borrowed
 * look-and-feel's chassis and key-cap drawing when it is set, and plain palette fills otherwise.
 */
#include "ui/PresetMenuButton.h"

#include "ui/Palette.h"
#include "ui/TslLookAndFeel.h"

PresetMenuButton::PresetMenuButton (const juce::String& legendText) : legend (legendText) {}

PresetMenuButton::~PresetMenuButton() = default;

void PresetMenuButton::mouseDown (const juce::MouseEvent&)
{
    pressed = true;
    repaint();
    // onClick runs after the repaint request, so the key has already asked to show pressed when
    // the handler opens the menu.
    if (onClick)
        onClick();
}

void PresetMenuButton::mouseUp (const juce::MouseEvent&)
{
    pressed = false;
    repaint();
}

void PresetMenuButton::mouseExit (const juce::MouseEvent&)
{
    pressed = false;
    repaint();
}

void PresetMenuButton::paint (juce::Graphics& g)
{
    const auto bounds = getLocalBounds().toFloat();
    const auto key = bounds.reduced (5.0f);

    if (lookAndFeel != nullptr)
    {
        lookAndFeel->drawChassisPanel (g, bounds, 4.0f);
        lookAndFeel->drawKeyCap (g, key, pressed, pressed);
    }
    else
    {
        g.fillAll (juce::Colour (Palette::chassisMid));
        g.setColour (juce::Colour (Palette::PlainKey::faceDown));
        g.fillRoundedRectangle (key, 3.0f);
    }

    // Both colours come from the look-and-feel when present, else from the palette. The pressed
    // key shows its legend in the lit colour.
    const auto lit = lookAndFeel != nullptr ? lookAndFeel->phosphor : juce::Colour (Palette::phosphor);
    const auto idle = lookAndFeel != nullptr ? lookAndFeel->textMuted : juce::Colour (Palette::engraving);
    g.setColour (pressed ? lit : idle);
    // The legend size follows the key height at 45 %, held to 9 ... 12: a 24-unit key gives 10.8.
    g.setFont (TslLookAndFeel::bodyFont (juce::jlimit (9.0f, 12.0f, bounds.getHeight() * 0.45f))
                   .withExtraKerningFactor (0.22f));
    g.drawText (legend, key, juce::Justification::centred, true);
}
