#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

class TslLookAndFeel;

/** A push key with a lock strip below it (BYPASS, DELTA).

    While locked, clicks on the key do nothing; a click on the strip toggles the lock (LOCKED / ARMED),
    so switching the key takes two deliberate clicks. Locking again freezes the current on-state.
    Each click on an armed key toggles the on-state and calls onClick. */
class LockableButton : public juce::Component
{
public:
    explicit LockableButton (const juce::String& legendText);
    ~LockableButton() override;

    /** Called after a click on the armed key toggled the on-state (read it with isOn()). */
    std::function<void()> onClick;
    /** Called with the new locked flag whenever the lock changes. */
    std::function<void (bool)> onLockChanged;

    /** Locks or arms the key; repaints and calls onLockChanged when set. */
    void setLocked (bool shouldBeLocked);
    /** Sets the on-state without calling onClick (mirrors the processor's flag). */
    void setOn (bool shouldBeOn);
    bool isLocked() const noexcept { return locked; }
    bool isOn() const noexcept { return on; }

    /** Key and lock strip in local coordinates (layout shared by painting and hit testing). */
    juce::Rectangle<float> getKeyBounds() const;
    juce::Rectangle<float> getLockStripBounds() const;

    void paint (juce::Graphics&) override;
    void mouseEnter (const juce::MouseEvent&) override;
    void mouseExit (const juce::MouseEvent&) override;
    void mouseDown (const juce::MouseEvent&) override;
    void mouseUp (const juce::MouseEvent&) override;

    const juce::String legend;
    /** Borrowed drawing helpers; without them the key paints a plain fallback. */
    TslLookAndFeel* lookAndFeel = nullptr;

private:
    void drawLockStrip (juce::Graphics&, juce::Rectangle<float> strip);

    bool locked = true; // a new key always starts locked
    bool on = false;
    bool hovered = false;
    bool pressed = false;
    juce::Path shackle; // reused by every paint

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (LockableButton)
};
