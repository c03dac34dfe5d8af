#pragma once

#include "ui/Palette.h"

#include <juce_gui_basics/juce_gui_basics.h>

/** Legend colours and drawing shared by the panel keys. */
struct KeyLegend
{
    /** A lit legend (selected or switched-on key). */
    static constexpr juce::uint32 lit = Palette::Key::legendLit;
    /** The legend of a lockable key that is locked and off. */
    static constexpr juce::uint32 locked = Palette::Key::legendLocked;
    /** Alpha of the phosphor glow copy behind a lit legend. */
    static constexpr juce::uint8 glowAlpha = 64;

    /** Draws text centred in box; with glow, first a phosphor copy half a unit lower. */
    static void draw (juce::Graphics& g, const juce::String& text, juce::Rectangle<float> box, const juce::Font& font,
                      juce::Colour colour, bool glow, juce::Colour glowColour);
};
