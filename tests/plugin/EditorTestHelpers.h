#pragma once

#include "plugin/PluginEditor.h"
#include "plugin/PluginProcessor.h"

#include <gtest/gtest.h>

#include <memory>

namespace editor_test
{
/** A processor with its editor, sized as asked; nothing is put on the desktop. */
struct EditorRig
{
    explicit EditorRig (int width = 860, int height = 500)
    {
        editor.reset (dynamic_cast<TessalyProAudioProcessorEditor*> (processor.createEditor()));
        if (editor != nullptr)
            editor->setSize (width, height);
    }

    ~EditorRig() { editor.reset(); }

    /** Runs the meter smoothing until the readouts have settled on the processor's values. */
    void settle()
    {
        for (int i = 0; i < 600; ++i)
            editor->updateFromProcessor();
    }

    juce::Image snapshot() { return editor->createComponentSnapshot (editor->getLocalBounds(), true, 1.0f); }

    TessalyProAudioProcessor processor;
    std::unique_ptr<TessalyProAudioProcessorEditor> editor;
};

/** A synthesised mouse event at `pos` (in `target`'s coordinates). */
inline juce::MouseEvent mouseAt (juce::Component& target, juce::Point<float> pos, juce::ModifierKeys mods = {},
                                 int clicks = 1)
{
    const auto now = juce::Time::getCurrentTime();
    return juce::MouseEvent (juce::Desktop::getInstance().getMainMouseSource(), pos, mods, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f,
                             &target, &target, now, pos, now, clicks, false);
}

inline const juce::ModifierKeys leftButton{juce::ModifierKeys::leftButtonModifier};
inline const juce::ModifierKeys rightButton{juce::ModifierKeys::rightButtonModifier};

/** Brightness of a pixel (0 ... 255, mean of the channels). */
inline float brightness (juce::Colour c)
{
    return (c.getRed() + c.getGreen() + c.getBlue()) / 3.0f;
}

/** Mean colour over a pixel rectangle. */
inline juce::Colour meanColour (const juce::Image& image, juce::Rectangle<int> area)
{
    double r = 0, g = 0, b = 0;
    int n = 0;
    for (int y = area.getY(); y < area.getBottom(); ++y)
        for (int x = area.getX(); x < area.getRight(); ++x)
        {
            const auto c = image.getPixelAt (x, y);
            r += c.getRed();
            g += c.getGreen();
            b += c.getBlue();
            ++n;
        }
    return n == 0 ? juce::Colour() : juce::Colour ((juce::uint8) (r / n), (juce::uint8) (g / n), (juce::uint8) (b / n));
}
} // namespace editor_test
