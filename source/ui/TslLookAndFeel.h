#pragma once

#include "ui/Palette.h"

#include <juce_gui_basics/juce_gui_basics.h>

/** The editor's hardware look: warm dark-brown chassis, black key caps, green phosphor displays, amber
    accents and cream engraving, set in four embedded type families (DM Sans, Oswald, JetBrains Mono,
    DSEG14 Classic).

    The editor owns one instance and installs it on itself, so every child inherits it; the custom
    widgets get a pointer to it and call the non-virtual drawing helpers directly. Message thread only.

    Sizes: the `css*` font helpers take a CSS-style font size (the em size); `bodyFont` and `monoFont`
    take a line height (ascent plus descent), which is what juce::Font::getHeight measures.
*/
class TslLookAndFeel : public juce::LookAndFeel_V4
{
public:
    TslLookAndFeel();
    ~TslLookAndFeel() override;

    //==============================================================================================
    // Framework overrides

    /** A 5-pixel green thumb, no track; nothing when the thumb has no size. */
    void drawScrollbar (juce::Graphics&, juce::ScrollBar&, int x, int y, int width, int height,
                        bool isScrollbarVertical, int thumbStartPosition, int thumbSize, bool isMouseOver,
                        bool isMouseDown) override;

    /** Translucent white plate, or the panel style for buttons with the "aboutBtn" property (rust
        tinted when "destructive" is set as well). The background colour argument is ignored. */
    void drawButtonBackground (juce::Graphics&, juce::Button&, const juce::Colour& backgroundColour,
                               bool shouldDrawButtonAsHighlighted, bool shouldDrawButtonAsDown) override;

    /** DM Sans 12 (em) for panel-style buttons, otherwise `bodyFont` at 0.45 × height in 10 … 14. */
    juce::Font getTextButtonFont (juce::TextButton&, int buttonHeight) override;

    /** `bodyFont` at the height of the label's own font. */
    juce::Font getLabelFont (juce::Label&) override;

    /** Vertical faders get the hardware fader (slot, tick scale, ivory or amber cap); every other style
        goes to LookAndFeel_V4. Reads the slider properties "smoothScale", "balanceScale", "amberCap". */
    void drawLinearSlider (juce::Graphics&, int x, int y, int width, int height, float sliderPos, float minSliderPos,
                           float maxSliderPos, juce::Slider::SliderStyle, juce::Slider&) override;

    //==============================================================================================
    // Drawing helpers for panel parts

    /** A chassis plate: vertical brown gradient with a highlight and a shadow line inside the top and
        bottom edges (lines only when wider than 8). */
    void drawChassisPanel (juce::Graphics&, juce::Rectangle<float> bounds, float cornerSize) const;

    /** A black key cap, pressed when isDown or isOn, raised otherwise. The caller draws the legend. */
    void drawKeyCap (juce::Graphics&, juce::Rectangle<float> bounds, bool isDown, bool isOn) const;

    /** A round status LED: green with a halo when lit, dark otherwise. */
    void drawStatusLed (juce::Graphics&, juce::Rectangle<float> bounds, bool lit) const;

    /** A dark display window with centred phosphor text in bold JetBrains Mono of the given height. */
    void drawPhosphorWindow (juce::Graphics&, juce::Rectangle<float> bounds, const juce::String& text,
                             float fontSize) const;

    //==============================================================================================
    // Embedded typefaces, created once per process and shared by all editors

    /** DM Sans at 400, 500, 600 or 700 (the nearest weight not above the one asked for, at least 400). */
    static juce::Typeface::Ptr dmSansTf (int weight);
    /** JetBrains Mono at 400, 500 or 700. */
    static juce::Typeface::Ptr jbMonoTf (int weight);
    /** Oswald Regular or Bold. */
    static juce::Typeface::Ptr oswaldTf (bool bold);
    /** DSEG14 Classic Italic (fourteen-segment display face). */
    static juce::Typeface::Ptr dseg14Tf();

    //==============================================================================================
    // Font helpers

    /** DM Sans Bold with the given line height. */
    static juce::Font bodyFont (float size);
    /** JetBrains Mono (Bold or Regular) with the given line height. */
    static juce::Font monoFont (float size, bool bold);
    /** DM Sans at an em size and weight, with an extra kerning factor when non-zero. */
    static juce::Font cssDmSans (float size, int weight, float kerning);
    /** Oswald at an em size, with an extra kerning factor when non-zero. */
    static juce::Font cssOswald (float size, bool bold, float kerning);
    /** JetBrains Mono at em size 11. */
    static juce::Font cssMono (int weight);
    /** DSEG14 Classic at an em size; spacing is extra letter spacing in the same units as size. */
    static juce::Font cssDseg14 (float size, float spacing);

    /** A font of the given typeface whose em square is emSize high.

        JUCE 7 measures a font's height as ascent plus descent of the face and its point height from
        the ascent alone, so neither equals the em size of a CSS design; this uses the face's own
        units-per-em and line metrics. Faces that are not embedded here fall back to JUCE's point
        height. */
    static juce::Font fontWithEmSize (const juce::Typeface::Ptr& face, float emSize);

    /** Line height (ascent plus descent) of an embedded face per unit of em size; 0 when unknown. */
    static float heightPerEm (const juce::Typeface* face);

    //==============================================================================================
    // Core hues of the palette (see Palette.h) as colours, for the widgets that draw with them

    const juce::Colour chassisMid{Palette::chassisMid};
    const juce::Colour chassisTop{Palette::chassisTop};
    const juce::Colour chassisBottom{Palette::chassisBottom};
    const juce::Colour panelInk{Palette::panelInk};
    const juce::Colour textBright{Palette::textBright};
    const juce::Colour textMuted{Palette::engraving};
    const juce::Colour phosphor{Palette::phosphor};
    const juce::Colour phosphorDeep{Palette::phosphorDeep};
    const juce::Colour amber{Palette::amber};
    const juce::Colour amberBright{Palette::amberBright};
    const juce::Colour amberDeep{Palette::amberDeep};
    const juce::Colour faderIndex{Palette::Fader::index};
    const juce::Colour faderIndexGlow{Palette::Fader::indexGlow};

    /** Fader scale labels, top to bottom. */
    static constexpr const char* linearLabels[] = {"10", "8", "6", "4", "2", "0"};
    static constexpr const char* smoothLabels[] = {"4", "2", "1", ".5", ".25"};
    static constexpr const char* balanceLabels[] = {"200", "150", "OFF"};

    /** Sets the popup-menu colours the editor's menus use (called once the editor has its children). */
    void applyPopupMenuColours();

private:
    void drawTickScale (juce::Graphics&, juce::Slider&, float x, float w, float centreX, float trackTop,
                        float trackBottom) const;
    void drawVerticalFader (juce::Graphics&, float x, float y, float w, float h, juce::Slider&) const;

    const juce::Font scaleFont; // fader scale labels

    // Gradients with fixed stops: only their end points change per call, so drawing does not rebuild
    // the stop lists.
    mutable juce::ColourGradient chassisGradient, keyDownGradient, keyUpGradient, ledLitGradient, ledDarkGradient,
        windowGradient, slotGradient, trackGradient, ivoryCapGradient, amberCapGradient, shineGradient, thumbGradient;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (TslLookAndFeel)
};
