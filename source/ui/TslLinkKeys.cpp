/*
 * Draws three toggle keys over a shared atomic bit mask and flips one bit per click, either
 * through onToggle or directly on the mask. Paint reads the mask once per call, and the pressed
 * look lasts only until mouse-up or exit.
 */
#include "ui/TslLinkKeys.h"

#include "ui/KeyLegend.h"
#include "ui/TslLookAndFeel.h"

TslLinkKeys::TslLinkKeys (std::atomic<int>* linkGroups, TslLookAndFeel* laf) :
    lookAndFeel (laf), groups (linkGroups), font (TslLookAndFeel::cssDmSans (10.5f, 700, 0.14f))
{
}

TslLinkKeys::~TslLinkKeys() = default;

int TslLinkKeys::keyIndexAt (float x) const noexcept
{
    // Pitch is one key width plus the 6-pixel gap, so each gap counts toward the key on its left:
    // width 108 gives pitch 38, x = 37 gives 0, x = 38 gives 1, and anything past the end clamps
    // to 2.
    const float pitch = ((float) getWidth() - 12.0f) / 3.0f + 6.0f;
    if (pitch <= 0.0f)
        return 0;
    return juce::jlimit (0, 2, (int) (x / pitch));
}

void TslLinkKeys::mouseDown (const juce::MouseEvent& e)
{
    pressedIndex = keyIndexAt (e.position.x);
    pressed = true;
    // onToggle takes precedence; only without it is the mask flipped here, e.g. index 1 toggles
    // the bit with value 2.
    if (onToggle)
        onToggle (pressedIndex);
    else if (groups != nullptr)
        groups->fetch_xor (1 << pressedIndex); // the link engine reads the mask: one atomic flip

    repaint();
}

void TslLinkKeys::mouseUp (const juce::MouseEvent&)
{
    pressed = false;
    repaint();
}

void TslLinkKeys::mouseExit (const juce::MouseEvent&)
{
    pressed = false;
    repaint();
}

void TslLinkKeys::paint (juce::Graphics& g)
{
    if (getWidth() <= 0 || getHeight() <= 0 || lookAndFeel == nullptr)
        return;

    static const juce::String labels[] = {names[0], names[1], names[2]};
    const float kw = ((float) getWidth() - 12.0f) / 3.0f;
    const float h = (float) getHeight();
    // One load per paint keeps all three keys consistent with a single snapshot of the mask, even
    // if another thread flips a bit meanwhile.
    const int mask = groups != nullptr ? groups->load() : 0;

    for (int i = 0; i < 3; ++i)
    {
        const juce::Rectangle<float> key ((float) i * (kw + 6.0f), 0.0f, kw, h);
        const bool active = (mask & (1 << i)) != 0;
        lookAndFeel->drawChassisPanel (g, key, 4.0f);
        const auto cap = key.reduced (4.0f).translated (0.0f, 1.0f);
        lookAndFeel->drawKeyCap (g, cap, active, pressed && pressedIndex == i);
        lookAndFeel->drawStatusLed (g, {cap.getX() + 7.0f, cap.getCentreY() - 2.5f, 5.0f, 5.0f}, active);
        KeyLegend::draw (g, labels[i], cap.withTrimmedLeft (10.0f), font,
                         active ? juce::Colour (KeyLegend::lit) : lookAndFeel->textMuted, active,
                         lookAndFeel->phosphor);
    }
}
