/*
 * Loads the embedded type families lazily into function-local statics and pairs each face with its
 * line-height-per-em ratio, which the CSS-style font helpers use to turn an em size into a JUCE
 * font height. The panel-part helpers paint with member gradients whose stops are fixed at
 * construction; each call only moves their end points onto the bounds being drawn. The framework
 * overrides restyle scrollbars, buttons, label and button fonts, and vertical sliders. The
 * hardware fader draws its slot, track, tick scale and cap in that order. Components pick variants
 * through boolean component properties, where an absent property reads as false.
 */
#include "ui/TslLookAndFeel.h"

#include "TessalyResources.h"
#include "ui/SfntMetrics.h"

#include <cmath>

namespace
{
using namespace Palette;

/** An embedded typeface with the ratio JUCE 7 needs to turn an em size into a font height. */
struct EmbeddedFace
{
    // Empty when the resource could not be turned into a typeface; fontWithHeight checks for that.
    juce::Typeface::Ptr typeface;
    // Zero means no ratio is known, which sends fontWithEmSize to its point-height fallback.
    float heightPerEm = 0.0f;
};

// Both the typeface and its metrics come from the same bytes, so the ratio always describes the
// face it is paired with.
EmbeddedFace loadFace (const char* data, int size)
{
    return {juce::Typeface::createSystemTypefaceFor (data, (size_t) size),
            SfntMetrics::lineHeightPerEm (data, (size_t) size)};
}

// Each family is created as a whole on first use, in ascending weight order, and lives until exit.
struct DmSansFaces
{
    EmbeddedFace w400, w500, w600, w700;
};
struct JbMonoFaces
{
    EmbeddedFace w400, w500, w700;
};
struct OswaldFaces
{
    EmbeddedFace w400, w700;
};

const DmSansFaces& dmSansFaces()
{
    using namespace TessalyResources;
    // A function-local static is built once, on the first call, with thread-safe initialisation,
    // so the files are parsed only when a face from this family is first requested.
    static const DmSansFaces faces{
        loadFace (DMSansRegular_ttf, DMSansRegular_ttfSize), loadFace (DMSansMedium_ttf, DMSansMedium_ttfSize),
        loadFace (DMSansSemiBold_ttf, DMSansSemiBold_ttfSize), loadFace (DMSansBold_ttf, DMSansBold_ttfSize)};
    return faces;
}

const JbMonoFaces& jbMonoFaces()
{
    using namespace TessalyResources;
    static const JbMonoFaces faces{loadFace (JetBrainsMonoRegular_ttf, JetBrainsMonoRegular_ttfSize),
                                   loadFace (JetBrainsMonoMedium_ttf, JetBrainsMonoMedium_ttfSize),
                                   loadFace (JetBrainsMonoBold_ttf, JetBrainsMonoBold_ttfSize)};
    return faces;
}

const OswaldFaces& oswaldFaces()
{
    using namespace TessalyResources;
    static const OswaldFaces faces{loadFace (OswaldRegular_ttf, OswaldRegular_ttfSize),
                                   loadFace (OswaldBold_ttf, OswaldBold_ttfSize)};
    return faces;
}

const EmbeddedFace& dseg14Face()
{
    using namespace TessalyResources;
    static const EmbeddedFace tf = loadFace (DSEG14ClassicItalic_ttf, DSEG14ClassicItalic_ttfSize);
    return tf;
}

const EmbeddedFace& dmSansFace (int weight)
{
    const auto& f = dmSansFaces();
    // Picks the heaviest loaded weight not above the request: 650 gives 600, 900 gives 700, and
    // 300 or any lower value gives 400.
    return weight >= 700 ? f.w700 : weight >= 600 ? f.w600 : weight >= 500 ? f.w500 : f.w400;
}

const EmbeddedFace& jbMonoFace (int weight)
{
    const auto& f = jbMonoFaces();
    // With no 600 face here, 600 or 650 falls to 500.
    return weight >= 700 ? f.w700 : weight >= 500 ? f.w500 : f.w400;
}

const EmbeddedFace& oswaldFace (bool bold)
{
    return bold ? oswaldFaces().w700 : oswaldFaces().w400;
}

juce::Font fontWithHeight (const juce::Typeface::Ptr& face, float height)
{
    // A resource that did not load leaves an empty reference: fall back to the default face (JUCE's
    // Font constructor would dereference it).
    if (face == nullptr)
        return juce::Font (height);
    juce::Font font (face);
    font.setHeight (height);
    return font;
}

// A zero kerning returns the font untouched rather than setting a zero extra-kerning factor.
juce::Font withKerning (juce::Font font, float kerning)
{
    return kerning != 0.0f ? font.withExtraKerningFactor (kerning) : font;
}

/** ⌊v⌋ as used for the one-pixel highlight and shadow lines: truncation toward zero. */
float truncated (float v)
{
    // For the positive coordinates used here this drops the fraction: y = 10.7 gives 10, so a line
    // drawn at truncated (y) + 1 lands on row 11.
    return std::trunc (v);
}

// Positions are proportions from 0 to 1. The end points are left unset here because each drawing
// call sets them with setEnds before filling.
juce::ColourGradient makeGradient (std::initializer_list<std::pair<double, juce::uint32>> stops, bool radial = false)
{
    juce::ColourGradient grad;
    grad.isRadial = radial;
    for (const auto& [position, argb] : stops)
        grad.addColour (position, juce::Colour (argb));
    return grad;
}

/** A fader cap body from its five stops, top to bottom. */
juce::ColourGradient capGradient (const juce::uint32 (&stops)[5])
{
    // Stops sit at 0, 0.22, 0.5, 0.78 and 1 of the cap's height, in the order of the five array
    // entries.
    return makeGradient ({{0.0, stops[0]}, {0.22, stops[1]}, {0.5, stops[2]}, {0.78, stops[3]}, {1.0, stops[4]}});
}

void setEnds (juce::ColourGradient& grad, float x1, float y1, float x2, float y2)
{
    grad.point1 = {x1, y1};
    grad.point2 = {x2, y2};
}

juce::uint8 alphaByte (float alpha)
{
    // Maps an opacity from 0 to 1 onto a byte, rounded and clamped: 0.28 gives 71.4, which rounds
    // to 71, and values outside the range clamp to 0 or 255.
    return (juce::uint8) juce::jlimit (0, 255, juce::roundToInt (alpha * 255.0f));
}

/** The fader scale texts as Strings made once, so painting a scale does not build them. */
const juce::StringArray& scaleLabels (bool balance, bool smooth)
{
    // The counts 6, 5 and 3 match the lengths of the label arrays declared in the header.
    static const juce::StringArray linear (TslLookAndFeel::linearLabels, 6);
    static const juce::StringArray smoothing (TslLookAndFeel::smoothLabels, 5);
    static const juce::StringArray bal (TslLookAndFeel::balanceLabels, 3);
    // Balance wins over smooth when both flags are passed.
    return balance ? bal : smooth ? smoothing : linear;
}

bool property (const juce::Component& c, const juce::Identifier& name)
{
    // A property that was never set yields a void var, which converts to false.
    return (bool) c.getProperties()[name];
}

// Component properties read by this look and feel (absent means false).
const juce::Identifier smoothScaleId{"smoothScale"}, balanceScaleId{"balanceScale"}, amberCapId{"amberCap"},
    aboutBtnId{"aboutBtn"}, destructiveId{"destructive"};
} // namespace

//==================================================================================================
TslLookAndFeel::TslLookAndFeel() :
    scaleFont (bodyFont (10.0f)),
    chassisGradient (
        makeGradient ({{0.0, Palette::chassisTop}, {0.5, Palette::chassisMid}, {1.0, Palette::chassisBottom}})),
    keyDownGradient (makeGradient ({{0.0, Key::downTop}, {0.5, Key::downMid}, {1.0, Key::downBottom}})),
    keyUpGradient (makeGradient ({{0.0, Key::upTop}, {0.5, Key::upMid}, {1.0, Key::upBottom}})),
    ledLitGradient (
        makeGradient ({{0.0, Led::litCore}, {0.35, Led::litInner}, {0.75, Led::litOuter}, {1.0, Led::litEdge}}, true)),
    ledDarkGradient (makeGradient ({{0.0, Led::darkCore}, {1.0, Led::darkEdge}}, true)),
    windowGradient (makeGradient ({{0.0, Window::top}, {1.0, Window::bottom}})),
    // A second stop at 1 makes everything past the gradient's end (the lower half) flat.
    slotGradient (makeGradient ({{0.0, Fader::slotEdge}, {1.0, Fader::slotDeep}, {1.0, Fader::slotEdge}})),
    trackGradient (makeGradient ({{0.0, Fader::trackDeep}, {1.0, Fader::trackMid}, {1.0, Fader::trackDeep}})),
    ivoryCapGradient (capGradient (Fader::ivoryCap)),
    amberCapGradient (capGradient (Fader::amberCap)),
    shineGradient (makeGradient ({{0.0, Fader::capShineTop}, {1.0, Fader::capShineEnd}})),
    thumbGradient (makeGradient ({{0.0, Scrollbar::thumbTop}, {1.0, Scrollbar::thumbBottom}}))
{
    // The slider text box gets bright text on panel ink with an invisible outline; label text
    // defaults to the engraving colour.
    setColour (juce::Slider::textBoxTextColourId, textBright);
    setColour (juce::Slider::textBoxBackgroundColourId, panelInk);
    setColour (juce::Slider::textBoxOutlineColourId, juce::Colours::transparentBlack);
    setColour (juce::Label::textColourId, textMuted);
}

TslLookAndFeel::~TslLookAndFeel() = default;

void TslLookAndFeel::applyPopupMenuColours()
{
    // Menus use panel ink with muted text; a highlighted item turns deep green with phosphor text,
    // and headers are amber.
    setColour (juce::PopupMenu::backgroundColourId, panelInk);
    setColour (juce::PopupMenu::textColourId, textMuted);
    setColour (juce::PopupMenu::highlightedBackgroundColourId, phosphorDeep);
    setColour (juce::PopupMenu::highlightedTextColourId, phosphor);
    setColour (juce::PopupMenu::headerTextColourId, amber);
}

//==================================================================================================
// Typefaces and fonts

juce::Typeface::Ptr TslLookAndFeel::dmSansTf (int weight)
{
    // The returned pointer may be empty if the resource failed to load; the font helpers handle
    // that case.
    return dmSansFace (weight).typeface;
}
juce::Typeface::Ptr TslLookAndFeel::jbMonoTf (int weight)
{
    return jbMonoFace (weight).typeface;
}
juce::Typeface::Ptr TslLookAndFeel::oswaldTf (bool bold)
{
    return oswaldFace (bold).typeface;
}
juce::Typeface::Ptr TslLookAndFeel::dseg14Tf()
{
    return dseg14Face().typeface;
}

float TslLookAndFeel::heightPerEm (const juce::Typeface* face)
{
    // A null face or a face that is not embedded here returns 0, which callers treat as unknown.
    if (face == nullptr)
        return 0.0f;
    const auto& d = dmSansFaces();
    const auto& j = jbMonoFaces();
    const auto& o = oswaldFaces();
    // Matching is by pointer identity against all ten embedded faces. Calling this forces all four
    // families to load.
    for (const auto* f :
         {&d.w400, &d.w500, &d.w600, &d.w700, &j.w400, &j.w500, &j.w700, &o.w400, &o.w700, &dseg14Face()})
        if (f->typeface.get() == face)
            return f->heightPerEm;
    return 0.0f;
}

juce::Font TslLookAndFeel::fontWithEmSize (const juce::Typeface::Ptr& face, float emSize)
{
    // With a ratio of 1.3, for example, an em size of 10 becomes a JUCE height of 13.
    if (const auto ratio = heightPerEm (face.get()); ratio > 0.0f)
        return fontWithHeight (face, emSize * ratio);
    // Without a ratio, the point height stands in for the em size.
    return fontWithHeight (face, emSize).withPointHeight (emSize);
}

juce::Font TslLookAndFeel::bodyFont (float size)
{
    // The size is used directly as the line height, so nothing is converted from em units.
    return fontWithHeight (dmSansTf (700), size);
}

juce::Font TslLookAndFeel::monoFont (float size, bool bold)
{
    return fontWithHeight (jbMonoTf (bold ? 700 : 400), size);
}

juce::Font TslLookAndFeel::cssDmSans (float size, int weight, float kerning)
{
    return withKerning (fontWithEmSize (dmSansTf (weight), size), kerning);
}

juce::Font TslLookAndFeel::cssOswald (float size, bool bold, float kerning)
{
    return withKerning (fontWithEmSize (oswaldTf (bold), size), kerning);
}

juce::Font TslLookAndFeel::cssMono (int weight)
{
    // The em size is always 11, with no extra kerning.
    return fontWithEmSize (jbMonoTf (weight), 11.0f);
}

juce::Font TslLookAndFeel::cssDseg14 (float size, float spacing)
{
    // Letter spacing is divided by the size to give a kerning factor: size 20 with spacing 2 gives
    // 0.1. A zero size skips the division and gives no kerning.
    return withKerning (fontWithEmSize (dseg14Tf(), size), spacing != 0.0f && size > 0.0f ? spacing / size : 0.0f);
}

//==================================================================================================
// Panel parts

void TslLookAndFeel::drawChassisPanel (juce::Graphics& g, juce::Rectangle<float> b, float cornerSize) const
{
    const float x = b.getX(), y = b.getY(), w = b.getWidth(), h = b.getHeight();
    // The gradients are shared members, so their end points must be set to these bounds before
    // every fill; the gradient runs from the top to the bottom of b.
    setEnds (chassisGradient, x, y, x, y + h);
    g.setGradientFill (chassisGradient);
    g.fillRoundedRectangle (b, cornerSize);

    // The lines are inset 4 pixels on each side, so they need a width above 8. For y = 10.6 and h
    // = 20, the highlight lands on row 11 and the shadow on row 29.
    if (w > 8.0f)
    {
        g.setColour (juce::Colour (Chassis::highlight));
        g.fillRect (x + 4.0f, truncated (y) + 1.0f, w - 8.0f, 1.0f);
        g.setColour (juce::Colour (Chassis::shadow));
        g.fillRect (x + 4.0f, truncated (y + h) - 1.0f, w - 8.0f, 1.0f);
    }
}

void TslLookAndFeel::drawKeyCap (juce::Graphics& g, juce::Rectangle<float> b, bool isDown, bool isOn) const
{
    const float x = b.getX(), y = b.getY(), w = b.getWidth(), h = b.getHeight();

    // The pressed look draws a 1.5-wide rim and an inset fill, then returns early so that none of
    // the raised-key lines are drawn.
    if (isDown || isOn)
    {
        setEnds (keyDownGradient, x, y, x, y + h);
        g.setGradientFill (keyDownGradient);
        g.fillRoundedRectangle (b, 3.0f);
        g.setColour (juce::Colour (Key::downRim));
        g.drawRoundedRectangle (b.reduced (0.5f), 3.0f, 1.5f);
        g.setColour (juce::Colour (Key::downInset));
        g.fillRoundedRectangle (b.reduced (1.5f), 2.5f);
        return;
    }

    setEnds (keyUpGradient, x, y, x, y + h);
    g.setGradientFill (keyUpGradient);
    g.fillRoundedRectangle (b, 3.0f);
    // The 2-pixel inset on each side needs a width above 4; the shadow sits two rows above the
    // truncated bottom edge.
    if (w > 4.0f)
    {
        g.setColour (juce::Colour (Key::upHighlight));
        g.fillRect (x + 2.0f, truncated (y) + 1.0f, w - 4.0f, 1.0f);
        g.setColour (juce::Colour (Key::upShadow));
        g.fillRect (x + 2.0f, truncated (y + h) - 2.0f, w - 4.0f, 1.0f);
    }
    g.setColour (juce::Colour (Key::upRim));
    g.drawRoundedRectangle (b, 3.0f, 1.0f);
}

void TslLookAndFeel::drawStatusLed (juce::Graphics& g, juce::Rectangle<float> b, bool lit) const
{
    const float x = b.getX(), y = b.getY(), w = b.getWidth(), h = b.getHeight();
    auto& grad = lit ? ledLitGradient : ledDarkGradient;
    // The gradient's centre is pushed toward the upper left, and its far point sits at the
    // bottom-right corner. For a 6 by 6 LED at (0, 0), that is (2.1, 1.8) to (6, 6).
    setEnds (grad, x + 0.35f * w, y + 0.3f * h, x + w, y + h);

    if (lit)
    {
        // The halo reaches 4 pixels past the LED on every side at 30 % opacity. It is drawn first
        // so the LED body covers its centre.
        g.setColour (phosphor.withAlpha (0.3f));
        g.fillEllipse (b.expanded (4.0f));
        g.setGradientFill (grad);
        g.fillEllipse (b);
        g.setColour (juce::Colour (Led::litRim));
        g.drawEllipse (b.reduced (0.5f), 0.5f);
    }
    else
    {
        g.setGradientFill (grad);
        g.fillEllipse (b);
        g.setColour (juce::Colour (Led::darkRim));
        g.drawEllipse (b, 0.5f);
    }
}

void TslLookAndFeel::drawPhosphorWindow (juce::Graphics& g, juce::Rectangle<float> b, const juce::String& text,
                                         float fontSize) const
{
    // The text uses monoFont, so fontSize is a line height rather than an em size. Text too wide
    // for the window is shortened with an ellipsis.
    const float x = b.getX(), y = b.getY(), w = b.getWidth(), h = b.getHeight();
    setEnds (windowGradient, x, y, x, y + h);
    g.setGradientFill (windowGradient);
    g.fillRoundedRectangle (b, 2.0f);
    g.setColour (juce::Colour (Window::rim));
    g.drawRoundedRectangle (b, 2.0f, 1.0f);
    if (w > 2.0f)
    {
        g.setColour (juce::Colour (Window::innerShadow));
        g.fillRect (x + 1.0f, truncated (y) + 1.0f, w - 2.0f, 1.0f);
    }
    g.setColour (phosphor);
    g.setFont (monoFont (fontSize, true));
    g.drawText (text, b, juce::Justification::centred, true);
}

//==================================================================================================
// Framework overrides

void TslLookAndFeel::drawScrollbar (juce::Graphics& g, juce::ScrollBar&, int x, int y, int width, int height,
                                    bool isScrollbarVertical, int thumbStartPosition, int thumbSize, bool, bool)
{
    // Nothing at all is drawn without a thumb: this override never draws a track.
    if (thumbSize <= 0)
        return;

    // The thumb is 5 pixels thick, centred across the bar. A vertical bar 12 wide at x = 0 puts
    // the thumb at x = 3.5.
    const auto thumb = isScrollbarVertical
                           ? juce::Rectangle<float> ((float) x + (float) width / 2.0f - 2.5f,
                                                     (float) thumbStartPosition, 5.0f, (float) thumbSize)
                           : juce::Rectangle<float> ((float) thumbStartPosition,
                                                     (float) y + (float) height / 2.0f - 2.5f, (float) thumbSize, 5.0f);
    // The gradient runs top to bottom for both orientations.
    setEnds (thumbGradient, thumb.getX(), thumb.getY(), thumb.getX(), thumb.getBottom());
    g.setGradientFill (thumbGradient);
    g.fillRoundedRectangle (thumb, 3.0f);
    g.setColour (juce::Colour (Scrollbar::thumbRim));
    g.drawRoundedRectangle (thumb.reduced (0.5f), 3.0f, 1.0f);
}

void TslLookAndFeel::drawButtonBackground (juce::Graphics& g, juce::Button& button, const juce::Colour&,
                                           bool isMouseOver, bool isDown)
{
    // Shrinking by half a pixel puts the 1-pixel outline on pixel centres inside the button.
    const auto b = button.getLocalBounds().toFloat().reduced (0.5f);

    // Buttons without "aboutBtn" always get the plain style, whether or not "destructive" is set.
    if (!property (button, aboutBtnId))
    {
        g.setColour (juce::Colour (isDown        ? Button::plainFillDown
                                   : isMouseOver ? Button::plainFillOver
                                                 : Button::plainFill));
        g.fillRoundedRectangle (b, 4.0f);
        g.setColour (juce::Colour (Button::plainRim));
        g.drawRoundedRectangle (b, 4.0f, 1.0f);
        return;
    }

    if (property (button, destructiveId))
    {
        // The rust fill gets stronger from idle through hover to pressed: 10 %, 18 % and 28 %
        // opacity.
        const float alpha = isDown ? 0.28f : isMouseOver ? 0.18f : 0.1f;
        g.setColour (juce::Colour (Button::destructiveFill).withAlpha (alphaByte (alpha)));
        g.fillRoundedRectangle (b, 6.0f);
        g.setColour (juce::Colour (Button::destructiveRim));
        g.drawRoundedRectangle (b, 6.0f, 1.0f);
        return;
    }

    // The white fill follows the same states, at 4 %, 7 % and 10 % opacity.
    const float alpha = isDown ? 0.1f : isMouseOver ? 0.07f : 0.04f;
    g.setColour (juce::Colours::white.withAlpha (alphaByte (alpha)));
    g.fillRoundedRectangle (b, 6.0f);
    g.setColour (juce::Colour (Button::panelRim));
    g.drawRoundedRectangle (b, 6.0f, 1.0f);
    if (b.getWidth() > 8.0f)
    {
        g.setColour (juce::Colour (Button::panelHighlight));
        g.fillRect (b.getX() + 4.0f, truncated (b.getY()) + 1.0f, b.getWidth() - 8.0f, 1.0f);
    }
}

juce::Font TslLookAndFeel::getTextButtonFont (juce::TextButton& button, int buttonHeight)
{
    if (property (button, aboutBtnId))
        return cssDmSans (12.0f, 400, 0.0f);
    // The size scales with height and is clamped: height 24 gives 10.8, height 20 gives 9, which
    // rises to 10, and height 40 gives 18, which falls to 14.
    return bodyFont (juce::jlimit (10.0f, 14.0f, 0.45f * (float) buttonHeight));
}

juce::Font TslLookAndFeel::getLabelFont (juce::Label& label)
{
    // Keeps the label's own font height but always swaps the face for DM Sans Bold.
    return bodyFont (label.getFont().getHeight());
}

void TslLookAndFeel::drawLinearSlider (juce::Graphics& g, int x, int y, int width, int height, float sliderPos,
                                       float minSliderPos, float maxSliderPos, juce::Slider::SliderStyle style,
                                       juce::Slider& slider)
{
    // Only LinearVertical gets the hardware fader; every other style is left to LookAndFeel_V4.
    if (style != juce::Slider::LinearVertical)
    {
        LookAndFeel_V4::drawLinearSlider (g, x, y, width, height, sliderPos, minSliderPos, maxSliderPos, style, slider);
        return;
    }
    drawVerticalFader (g, (float) x, (float) y, (float) width, (float) height, slider);
}

void TslLookAndFeel::drawVerticalFader (juce::Graphics& g, float x, float y, float w, float h,
                                        juce::Slider& slider) const
{
    // Slot panel: dark at the top, flat below the middle.
    setEnds (slotGradient, x, y, x, y + h / 2.0f);
    g.setGradientFill (slotGradient);
    const juce::Rectangle<float> panel (x, y, w, h);
    g.fillRoundedRectangle (panel, 3.0f);
    g.setColour (juce::Colour (Fader::slotRim));
    g.drawRoundedRectangle (panel.reduced (0.5f), 3.0f, 1.0f);
    if (w > 4.0f)
    {
        g.setColour (juce::Colour (Fader::slotHighlight));
        g.fillRect (x + 2.0f, truncated (y) + 1.0f, w - 4.0f, 1.0f);
    }

    // Track.
    const float centreX = x + w / 2.0f;
    // The track is inset 14 pixels at each end, so h = 200 gives a 172-pixel track. Below h = 28
    // the length turns negative: the slot is clamped to zero height and the highlight is skipped.
    const float trackTop = y + 14.0f;
    const float trackBottom = y + h - 14.0f;
    const float trackLength = trackBottom - trackTop;
    const juce::Rectangle<float> slot (centreX - 2.5f, trackTop, 5.0f, juce::jmax (0.0f, trackLength));
    // The gradient ends at the slot's middle; with its doubled stop at 1, the lower half of the
    // track stays flat.
    setEnds (trackGradient, slot.getX(), slot.getY(), slot.getX(), slot.getCentreY());
    g.setGradientFill (trackGradient);
    g.fillRoundedRectangle (slot, 1.0f);
    g.setColour (juce::Colour (Fader::trackRim));
    g.drawRoundedRectangle (slot.reduced (0.25f), 1.0f, 1.0f);
    if (trackBottom > trackTop)
    {
        g.setColour (juce::Colour (Fader::trackHighlight));
        // A 1-pixel highlight runs down the left edge of the track.
        g.fillRect (truncated (centreX - 2.5f), trackTop, 1.0f, trackLength);
    }

    // The scale is drawn before the cap, so the cap covers any ticks behind it.
    drawTickScale (g, slider, x, w, centreX, trackTop, trackBottom);

    // Cap, placed by the slider's own value-to-proportion mapping (so a skewed range places it by skew).
    const auto proportion = juce::jlimit (0.0, 1.0, slider.valueToProportionOfLength (slider.getValue()));
    // Proportion 0 puts the thumb at the track's bottom and 1 at its top. With the track from 14
    // to 186, 0.25 gives 186 − 43 = 143. The 44 by 18 cap is then centred on that point.
    const float thumbY = trackBottom - trackLength * (float) proportion;
    const float capX = centreX - 22.0f;
    const float capY = thumbY - 9.0f;
    const juce::Rectangle<float> cap (capX, capY, 44.0f, 18.0f);

    // The shadow sits 4 pixels lower and slightly larger than the cap, and is drawn first so the
    // cap covers most of it.
    g.setColour (juce::Colour (Fader::capShadow));
    g.fillRoundedRectangle (cap.translated (0.0f, 4.0f).expanded (1.0f, 1.5f), 2.0f);

    auto& body = property (slider, amberCapId) ? amberCapGradient : ivoryCapGradient;
    setEnds (body, capX, capY, capX, capY + 18.0f);
    g.setGradientFill (body);
    g.fillRoundedRectangle (cap, 2.0f);

    // The shine is a 3-pixel band just below the cap's top edge, inset 2 pixels on each side.
    setEnds (shineGradient, capX, capY + 1.0f, capX, capY + 4.0f);
    g.setGradientFill (shineGradient);
    g.fillRect (capX + 2.0f, capY + 1.0f, 40.0f, 3.0f);

    g.setColour (juce::Colour (Fader::capGrip));
    // Five grip lines, each 1.5 thick, share a 13.32-pixel band that starts 2.34 below the cap
    // top. Line j is centred at capY + 2.34 + (j + 0.5) × 2.664, so the first is at +3.672 and the
    // last at +14.328.
    for (int j = 0; j < 5; ++j)
        g.fillRect (capX + 4.0f, capY + 2.34f + ((float) j + 0.5f) / 5.0f * 13.32f - 0.75f, 36.0f, 1.5f);

    g.setColour (juce::Colour (Fader::capLeftLight));
    // A 1-pixel light and a 1-pixel shade run 14 pixels down, just inside the cap's left and right
    // edges.
    g.fillRect (truncated (capX) + 1.0f, capY + 2.0f, 1.0f, 14.0f);
    g.setColour (juce::Colour (Fader::capRightShade));
    g.fillRect (truncated (capX + 44.0f) - 1.0f, capY + 2.0f, 1.0f, 14.0f);

    g.setColour (juce::Colour (Fader::capRim));
    g.drawRoundedRectangle (cap, 2.0f, 1.0f);

    // Both index bars are centred on capY + 9, which is thumbY, so the index marks the exact value
    // position. The glow overhangs the cap by 4 pixels on each side and the index line by 3.
    g.setColour (faderIndexGlow);
    g.fillRect (capX - 4.0f, capY + 7.75f, 52.0f, 2.5f);
    g.setColour (faderIndex);
    g.fillRect (capX - 3.0f, capY + 8.25f, 50.0f, 1.5f);
}

void TslLookAndFeel::drawTickScale (juce::Graphics& g, juce::Slider& slider, float x, float w, float centreX,
                                    float trackTop, float trackBottom) const
{
    // Balance overrides smooth, matching the order scaleLabels uses to pick its array.
    const bool balance = property (slider, balanceScaleId);
    const bool smooth = property (slider, smoothScaleId) && !balance;
    const int marks = balance ? 3 : smooth ? 5 : 6;
    // Each gap between labels holds five tick intervals: 6 labels give 25 intervals and 26 ticks,
    // and every fifth tick is a major one carrying a label.
    const int ticks = 5 * (marks - 1);

    // Labels fill the space between the panel's 2-pixel inset and 24.5 from the centre. A major
    // tick ends 22.5 from the centre, so there is a 2-pixel gap before the text.
    const float leftLabelWidth = juce::jmax (0.0f, centreX - 24.5f - (x + 2.0f));
    const float rightLabelWidth = juce::jmax (0.0f, x + w - 2.0f - (centreX + 24.5f));

    for (int i = 0; i <= ticks; ++i)
    {
        // Ticks are spread evenly from top to bottom: 25 intervals over a 172-pixel track are 6.88
        // apart.
        const float yi = trackTop + (trackBottom - trackTop) * (float) i / (float) ticks;
        const bool major = i % 5 == 0;
        const float length = major ? 14.0f : 8.0f;
        const float thickness = major ? 1.5f : 1.0f;

        g.setColour (juce::Colour (major ? Fader::tickMajor : Fader::tickMinor));
        // The ticks mirror each other on both sides, leaving 8.5 pixels clear on either side of
        // the track's centre.
        g.fillRect (centreX - 8.5f - length, yi - 0.5f, length, thickness);
        g.fillRect (centreX + 8.5f, yi - 0.5f, length, thickness);

        if (major)
        {
            // i / 5 picks the label index, so tick 0 at the top takes the first label and tick 25
            // takes the sixth, "0" on the linear scale.
            const auto& label = scaleLabels (balance, smooth)[i / 5];
            g.setColour (textBright);
            g.setFont (scaleFont);
            // Each label sits in a 13-pixel box centred on its tick. The left labels are
            // right-justified and the right labels left-justified, so both hug the ticks, and text
            // that does not fit is shortened with an ellipsis.
            g.drawText (label, juce::Rectangle<float> (x + 2.0f, yi - 6.5f, leftLabelWidth, 13.0f),
                        juce::Justification::centredRight, true);
            g.drawText (label, juce::Rectangle<float> (centreX + 24.5f, yi - 6.5f, rightLabelWidth, 13.0f),
                        juce::Justification::centredLeft, true);
        }
    }
}
