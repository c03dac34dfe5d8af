#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <atomic>
#include <functional>

class TslLookAndFeel;

/** Three keys A, B, C that toggle the instance's link groups (bit i of the mask = group i).

    The mask is shared with the link engine; every paint reads it once. A click hands the key's index to
    onToggle, which flips the bit (and tells whoever saves the mask); without it the click flips the bit
    itself with one atomic exclusive-or. */
class TslLinkKeys : public juce::Component
{
public:
    /** groups: the processor's link-group mask; it must outlive this component. */
    explicit TslLinkKeys (std::atomic<int>* groups, TslLookAndFeel* lookAndFeel = nullptr);
    ~TslLinkKeys() override;

    static constexpr const char* names[] = {"A", "B", "C"};

    void paint (juce::Graphics&) override;
    void mouseDown (const juce::MouseEvent&) override;
    void mouseUp (const juce::MouseEvent&) override;
    void mouseExit (const juce::MouseEvent&) override;

    /** The key under a horizontal position (0 … 2). */
    int keyIndexAt (float x) const noexcept;

    /** Flips group `index` of the mask; see the class comment. */
    std::function<void (int index)> onToggle;

    /** Borrowed drawing helpers; nothing is drawn without them. */
    TslLookAndFeel* lookAndFeel = nullptr;

private:
    std::atomic<int>* const groups;
    const juce::Font font;
    bool pressed = false;
    int pressedIndex = -1;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (TslLinkKeys)
};
