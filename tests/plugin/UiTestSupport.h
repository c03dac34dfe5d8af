#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

namespace ui_test
{
/** A synthesised left-button event at (x, y) in target's coordinates. */
inline juce::MouseEvent mouseAt (juce::Component& target, float x, float y)
{
    const auto now = juce::Time::getCurrentTime();
    const juce::Point<float> pos{x, y};
    return juce::MouseEvent (juce::Desktop::getInstance().getMainMouseSource(), pos,
                             juce::ModifierKeys (juce::ModifierKeys::leftButtonModifier), 1.0f, 0.0f, 0.0f, 0.0f, 0.0f,
                             &target, &target, now, pos, now, 1, false);
}

/** A full click (down then up) at (x, y). */
inline void click (juce::Component& target, float x, float y)
{
    const auto e = mouseAt (target, x, y);
    target.mouseDown (e);
    target.mouseUp (e);
}

/** Draws into a fresh opaque black image of the given size. */
inline juce::Image render (int width, int height, const std::function<void (juce::Graphics&)>& draw)
{
    juce::Image image (juce::Image::ARGB, width, height, true);
    juce::Graphics g (image);
    g.fillAll (juce::Colours::black);
    draw (g);
    return image;
}

/** Paints a component into a fresh opaque black image of its size. */
inline juce::Image render (juce::Component& c)
{
    return render (c.getWidth(), c.getHeight(), [&c] (juce::Graphics& g) { c.paintEntireComponent (g, false); });
}

/** Largest channel difference between two colours. */
inline int colourDistance (juce::Colour a, juce::Colour b)
{
    return juce::jmax (std::abs (a.getRed() - b.getRed()), std::abs (a.getGreen() - b.getGreen()),
                       std::abs (a.getBlue() - b.getBlue()));
}

/** Colour c drawn with alpha a over black, as an opaque colour. */
inline juce::Colour overBlack (juce::Colour c)
{
    return juce::Colours::black.overlaidWith (c);
}
} // namespace ui_test
