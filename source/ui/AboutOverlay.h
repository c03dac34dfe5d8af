#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

class TslLookAndFeel;

/** The information card shown over the whole editor after a click on the logo plate.

    It dims the panel and shows a card with the wordmark, the process-wide option "Force instance #
    (instead of name)", a scrolling read-only text (version, credits, third-party notices, disclaimer)
    and three footer keys: CLOSE, MANUAL and LICENSES. The close box, the CLOSE key, a click outside the
    card and a plain Escape hide it again. Message thread only.

    Geometry is in the editor's 860 x 500 design units; the editor scales the overlay with everything
    else. Every hit rectangle is half-open (left and top edges inside, right and bottom edges outside).
*/
class AboutOverlay : public juce::Component
{
public:
    AboutOverlay();
    ~AboutOverlay() override;

    void paint (juce::Graphics&) override;
    void resized() override;
    void mouseMove (const juce::MouseEvent&) override;
    void mouseDown (const juce::MouseEvent&) override;
    bool keyPressed (const juce::KeyPress&) override;
    void visibilityChanged() override;

    /** One footer key: a chassis panel with a key cap (pressed look while hovered) and its legend. */
    void drawFooterKey (juce::Graphics&, juce::Rectangle<float> key, const juce::String& label, bool hovered);

    /** The card's heading: the wordmark, and the tagline under it (each alone, for picture tests). */
    void paintWordmark (juce::Graphics&) const;
    void paintTagline (juce::Graphics&) const;

    /** The text shown in the scrolling view. */
    static juce::String getAboutText();

    /** Card size and the card-relative rectangles of the hit areas and children. */
    static constexpr float cardWidth = 628.0f;
    static constexpr float cardHeight = 399.0f;
    juce::Rectangle<float> getCardBounds() const noexcept;
    juce::Rectangle<float> getWordmarkBox() const noexcept;
    juce::Rectangle<float> getTaglineBox() const noexcept;
    juce::Rectangle<float> getCloseBox() const noexcept { return relative (586, 12, 28, 28); }
    juce::Rectangle<float> getForceLabelBox() const noexcept { return relative (26, 20, 521, 17); }
    juce::Rectangle<float> getForceCheckBox() const noexcept { return relative (555, 20, 17, 17); }
    juce::Rectangle<float> getForceClickArea() const noexcept { return relative (300, 16, 278, 25); }
    juce::Rectangle<float> getTextViewBounds() const noexcept { return relative (26, 155.5f, 576, 168); }
    juce::Rectangle<float> getCloseKey() const noexcept { return relative (26, 338.5f, 126, 36); }
    juce::Rectangle<float> getManualKey() const noexcept { return relative (162, 338.5f, 126, 36); }
    juce::Rectangle<float> getLicensesKey() const noexcept { return relative (298, 338.5f, 126, 36); }

    /** The read-only text view (exposed for the editor's tests and the screenshot tool). */
    juce::TextEditor& getTextView() noexcept { return textView; }

    /** When set, MANUAL and LICENSES hand it the file path or web address instead of launching the
        system's default application (used by tests and the screenshot tool). */
    static inline std::function<void (const juce::String& target)> opener;

    juce::TextEditor textView;
    TslLookAndFeel* lookAndFeel = nullptr;
    bool closeHovered = false;
    bool manualHovered = false;
    bool noticesHovered = false;

private:
    juce::Rectangle<float> relative (float x, float y, float w, float h) const noexcept
    {
        const auto card = getCardBounds();
        return {card.getX() + x, card.getY() + y, w, h};
    }

    /** Opens `file` in its default application, or the maker's web site when it is missing. */
    static void openFileOrWebsite (const juce::File& file);

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (AboutOverlay)
};
