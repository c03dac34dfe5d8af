/*
 * Paints a centred key legend, with an optional faint glow copy underneath.
 */
#include "ui/KeyLegend.h"

void KeyLegend::draw (juce::Graphics& g, const juce::String& text, juce::Rectangle<float> box, const juce::Font& font,
                      juce::Colour colour, bool glow, juce::Colour glowColour)
{
    g.setFont (font);
    if (glow)
    {
        g.setColour (glowColour.withAlpha (glowAlpha));
        // Drawn first and half a unit lower, so the legend covers it.
        g.drawText (text, box.translated (0.0f, 0.5f), juce::Justification::centred, false);
    }
    g.setColour (colour);
    g.drawText (text, box, juce::Justification::centred, false);
}
