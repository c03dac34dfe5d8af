/*
 * Shows a two-key toggle for a choice parameter and keeps it in step with the parameter both ways.
 * The attachment callback maps incoming values onto `selected` and repaints. A click on either
 * half writes that key's index back through the attachment. `pressed` and `pressedKey` affect
 * drawing only, from mouse-down until mouse-up or exit. Keys are drawn only once the public
 * lookAndFeel pointer is set.
 */
#include "ui/TslKeyPair.h"

#include "ui/KeyLegend.h"
#include "ui/TslLookAndFeel.h"

TslKeyPair::TslKeyPair (juce::AudioProcessorValueTreeState& state, const juce::String& parameterID,
                        const juce::String& left, const juce::String& right) :
    leftLabel (left), rightLabel (right), font (TslLookAndFeel::cssDmSans (11.5f, 700, 0.2f))
{
    auto* parameter = state.getParameter (parameterID);
    jassert (parameter != nullptr); // only the two choice parameters are ever bound here
    if (parameter == nullptr)
        return;

    attachment = std::make_unique<juce::ParameterAttachment> (
        *parameter,
        [this] (float value)
        {
            // The attachment passes the parameter's value; it is rounded and anything above 0
            // counts as the right key, so 0.3 gives 0 while 0.6 or 2.0 give 1.
            const int choice = (int) (value + 0.5f) > 0 ? 1 : 0;
            if (choice != selected)
            {
                selected = choice;
                repaint();
            }
        },
        state.undoManager);
    // Pulls the current value at once, so the keys show the stored choice before the first paint.
    attachment->sendInitialUpdate();
}

TslKeyPair::~TslKeyPair() = default;

void TslKeyPair::mouseDown (const juce::MouseEvent& e)
{
    // The half under the click picks the key: with width 100, x = 50 already selects the right
    // key.
    pressedKey = e.position.x >= (float) getWidth() / 2.0f ? 1 : 0;
    pressed = true;
    if (pressedKey != selected)
    {
        // `selected` is updated before the value is sent, so a value coming back through the
        // callback finds no change and does not repaint twice.
        selected = pressedKey;
        if (attachment != nullptr)
            attachment->setValueAsCompleteGesture ((float) pressedKey);
    }
    repaint();
}

void TslKeyPair::mouseUp (const juce::MouseEvent&)
{
    pressed = false;
    repaint();
}

void TslKeyPair::mouseExit (const juce::MouseEvent&)
{
    pressed = false;
    repaint();
}

void TslKeyPair::paint (juce::Graphics& g)
{
    if (getWidth() <= 0 || getHeight() <= 0)
        return;

    const float w = (float) getWidth(), h = (float) getHeight();
    // A 6-pixel gap separates the keys: width 106 gives two 50-wide keys, the right one starting
    // at x = 56.
    const float half = (w - 6.0f) / 2.0f;
    drawKey (g, {0.0f, 0.0f, half, h}, leftLabel, selected == 0, pressed && pressedKey == 0);
    drawKey (g, {w - half, 0.0f, half, h}, rightLabel, selected == 1, pressed && pressedKey == 1);
}

void TslKeyPair::drawKey (juce::Graphics& g, juce::Rectangle<float> r, const juce::String& label, bool isSelected,
                          bool isPressed) const
{
    if (lookAndFeel == nullptr)
        return;

    lookAndFeel->drawChassisPanel (g, r, 4.0f);
    const auto cap = r.reduced (5.0f).translated (0.0f, 1.0f);
    lookAndFeel->drawKeyCap (g, cap, isSelected, isPressed);
    lookAndFeel->drawStatusLed (g, {cap.getX() + 9.0f, cap.getCentreY() - 3.0f, 6.0f, 6.0f}, isSelected);
    KeyLegend::draw (g, label, cap.withTrimmedLeft (12.0f), font,
                     isSelected ? juce::Colour (KeyLegend::lit) : lookAndFeel->textMuted, isSelected,
                     lookAndFeel->phosphor);
}
