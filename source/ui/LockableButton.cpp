/*
 * Draws and drives a push key with a lock strip under it. A press in the bottom 26 units toggles
 * the lock; any other press flips the on-state only while armed, then calls onClick. getKeyBounds
 * and getLockStripBounds cut the same 20-unit strip from a 6-unit inset, so painting and hit
 * testing agree. Without a look and feel the key paints flat with its legend only, yet the lock
 * zone still reacts.
 */
#include "ui/LockableButton.h"

#include "ui/KeyLegend.h"
#include "ui/Palette.h"
#include "ui/TslLookAndFeel.h"

#include <cmath>

namespace
{
// Everything below the key: the lock strip and the margin under it react as the lock toggle.
constexpr int lockZoneHeight = 26;

namespace Strip = Palette::LockStrip;
} // namespace

LockableButton::LockableButton (const juce::String& legendText) : legend (legendText) {}

LockableButton::~LockableButton() = default;

void LockableButton::setLocked (bool shouldBeLocked)
{
    // onLockChanged fires on every call, even when the flag does not change.
    locked = shouldBeLocked;
    repaint();
    if (onLockChanged)
        onLockChanged (locked);
}

void LockableButton::setOn (bool shouldBeOn)
{
    // Only a real change repaints, and onClick is never called here, so mirroring the processor
    // cannot feed back into it.
    if (on != shouldBeOn)
    {
        on = shouldBeOn;
        repaint();
    }
}

juce::Rectangle<float> LockableButton::getLockStripBounds() const
{
    // For a 100 x 80 component the inset is 88 x 68 at (6, 6) and the strip is its bottom 20
    // units, y 54 to 74; jmin keeps the strip inside a shorter inset.
    auto inner = getLocalBounds().toFloat().reduced (6.0f);
    return inner.removeFromBottom (juce::jmin (20.0f, inner.getHeight()));
}

juce::Rectangle<float> LockableButton::getKeyBounds() const
{
    auto inner = getLocalBounds().toFloat().reduced (6.0f);
    // Cuts the same strip as getLockStripBounds, then a 4-unit gap; in the 80-high example the key
    // spans y 6 to 50.
    inner.removeFromBottom (juce::jmin (20.0f, inner.getHeight()));
    inner.removeFromBottom (4.0f);
    return inner;
}

void LockableButton::mouseEnter (const juce::MouseEvent&)
{
    hovered = true;
    repaint();
}

void LockableButton::mouseExit (const juce::MouseEvent&)
{
    hovered = false;
    // Clearing pressed here keeps the cap from staying down when the button is released outside
    // the component.
    pressed = false;
    repaint();
}

void LockableButton::mouseDown (const juce::MouseEvent& e)
{
    // Tested before the locked flag so a locked key can still be armed; 26 is the 20-unit strip
    // plus the 6-unit margin, so in an 80-high key a press below y 54 toggles the lock.
    if (e.position.y > (float) (getHeight() - lockZoneHeight))
    {
        setLocked (!locked);
        return;
    }
    if (locked)
        return;

    pressed = true;
    // Flipped before onClick so the callback reads the new state through isOn().
    on = !on;
    repaint();
    if (onClick)
        onClick();
}

void LockableButton::mouseUp (const juce::MouseEvent&)
{
    pressed = false;
    repaint();
}

void LockableButton::paint (juce::Graphics& g)
{
    const auto key = getKeyBounds();
    const juce::Colour idle = lookAndFeel != nullptr ? lookAndFeel->textMuted : juce::Colour (Palette::engraving);
    const juce::Colour glow = lookAndFeel != nullptr ? lookAndFeel->phosphor : juce::Colour (Palette::phosphor);

    if (lookAndFeel != nullptr)
    {
        lookAndFeel->drawChassisPanel (g, getLocalBounds().toFloat(), 4.0f);
        lookAndFeel->drawKeyCap (g, key, on, pressed);
        lookAndFeel->drawStatusLed (g, {13.0f, key.getCentreY() - 3.0f, 6.0f, 6.0f}, on);
    }
    else
    {
        g.fillAll (juce::Colour (Palette::chassisMid));
        g.setColour (juce::Colour (on ? Palette::PlainKey::faceDown : Palette::PlainKey::face));
        g.fillRoundedRectangle (key, 3.0f);
    }

    // 38 percent of the key height, clamped to 10..13; a 44-unit key gives 16.7, drawn at 13.
    const auto font =
        TslLookAndFeel::bodyFont (juce::jlimit (10.0f, 13.0f, key.getHeight() * 0.38f)).withExtraKerningFactor (0.22f);
    // On wins over locked: a switched-on key shows the lit legend and glow whether or not it is
    // locked.
    const auto colour = on ? juce::Colour (KeyLegend::lit) : locked ? juce::Colour (KeyLegend::locked) : idle;
    KeyLegend::draw (g, legend, key, font, colour, on, glow);

    // drawLockStrip reads its amber inks from the look and feel, so it needs one.
    if (lookAndFeel != nullptr)
        drawLockStrip (g, getLockStripBounds());
}

void LockableButton::drawLockStrip (juce::Graphics& g, juce::Rectangle<float> strip)
{
    const float x = strip.getX(), y = strip.getY(), w = strip.getWidth(), h = strip.getHeight();

    if (locked)
    {
        juce::ColourGradient grad (lookAndFeel->amberBright, x, y, juce::Colour (Strip::lockedBottom), x, y + h, false);
        grad.addColour (0.5, juce::Colour (Strip::lockedMid));
        g.setGradientFill (grad);
        g.fillRoundedRectangle (strip, 2.0f);
        // Both 1-unit lines are inset 2 units per side, so they need a width over 4; trunc snaps
        // them to whole-pixel rows.
        if (w > 4.0f)
        {
            g.setColour (juce::Colour (Strip::lockedHighlight));
            g.fillRect (x + 2.0f, std::trunc (y) + 1.0f, w - 4.0f, 1.0f);
            g.setColour (juce::Colour (Strip::lockedShadow));
            g.fillRect (x + 2.0f, std::trunc (y + h) - 1.0f, w - 4.0f, 1.0f);
        }
    }
    else
    {
        g.setGradientFill (juce::ColourGradient (juce::Colour (Strip::armedTop), x, y,
                                                 juce::Colour (Strip::armedBottom), x, y + h, false));
        g.fillRoundedRectangle (strip, 2.0f);
        g.setColour (juce::Colour (Strip::armedRim));
        g.drawRoundedRectangle (strip, 2.0f, 1.0f);
    }

    // Padlock: body in the lower half of the icon, keyhole, and a shackle that is open while armed.
    const float ih = h - 4.0f;
    // With a 20-unit strip, ih is 16, so the icon is 13.6 high and about 11.7 wide, centred in a
    // square of side ih at the strip's left.
    const float iconH = juce::jmin (14.0f, 0.85f * ih);
    const float iconW = 0.86f * iconH;
    const auto square = juce::Rectangle<float> (x + 6.0f, strip.getCentreY() - ih / 2.0f, ih, ih);
    const auto icon = juce::Rectangle<float> (iconW, iconH).withCentre (square.getCentre());
    const auto body = juce::Rectangle<float> (icon.getX(), icon.getY() + iconH / 2.0f, iconW, iconH / 2.0f);
    const auto bodyColour = locked ? lookAndFeel->amberDeep : juce::Colour (Strip::armedInk);
    g.setColour (bodyColour);
    g.fillRoundedRectangle (body, 1.4f);

    const float r = 0.18f * (iconH / 2.0f);
    const float holeX = icon.getCentreX();
    const float holeY = body.getCentreY() - 0.1f * (iconH / 2.0f);
    g.setColour (locked ? lookAndFeel->amberBright : juce::Colour (Strip::armedKeyhole));
    g.fillEllipse (holeX - r, holeY - r, 2.0f * r, 2.0f * r);
    g.fillRect (holeX - 0.45f * r, holeY, 0.9f * r, 1.6f * r);

    const float sw = 0.62f * iconW;
    const float left = icon.getCentreX() - sw / 2.0f;
    const float right = icon.getCentreX() + sw / 2.0f;
    // The arc's vertical radius is 0.3 half-heights, so its crown lands 0.2 half-heights below the
    // icon top.
    const float arcY = icon.getY() + 0.2f * (iconH / 2.0f) + 0.3f * (iconH / 2.0f);
    shackle.clear();
    shackle.startNewSubPath (left, body.getY() - 1.0f);
    shackle.lineTo (left, arcY);
    shackle.addCentredArc (icon.getCentreX(), arcY, sw / 2.0f, 0.3f * (iconH / 2.0f), 0.0f,
                           -juce::MathConstants<float>::halfPi, juce::MathConstants<float>::halfPi, false);
    // Only the locked shackle returns to the body; armed, the right leg is left off so the padlock
    // reads open.
    if (locked)
        shackle.lineTo (right, body.getY() - 1.0f);
    g.setColour (bodyColour);
    g.strokePath (shackle, juce::PathStrokeType (juce::jmax (0.13f * iconH, 1.6f), juce::PathStrokeType::curved,
                                                 juce::PathStrokeType::rounded));

    // Text starts 4 units right of the icon square; its width is clamped at zero for very narrow
    // strips.
    const float textX = x + 6.0f + ih + 4.0f;
    g.setColour (juce::Colour (locked ? Palette::amberDeep : Strip::armedInk));
    g.setFont (TslLookAndFeel::bodyFont (7.5f).withExtraKerningFactor (0.22f));
    static const juce::String lockedWord ("LOCKED"), armedWord ("ARMED");
    g.drawText (locked ? lockedWord : armedWord,
                juce::Rectangle<float> (textX, y, juce::jmax (0.0f, strip.getRight() - 4.0f - textX), h),
                juce::Justification::centredLeft, false);
}
