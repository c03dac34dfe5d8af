/*
 * Paints the editor's fixed 860 x 500 panel artwork in design units, and the unsupported-rate
 * notice in editor pixels. paintPanel is the entry point: it scales the context once, then layers
 * the background, logo plate, track display, status row, section captions, fader bay with its
 * captions, and the meter panel with three segmented meters, each layer drawing over the ones
 * before. The only state that lasts between calls is the grain image the caller keeps, which is
 * rebuilt here whenever its size differs from the canvas. litSegments, segmentBounds and
 * meterColumn share their geometry with drawSegmentedMeter, so tests measure exactly what is
 * painted.
 */
#include "ui/PanelPainter.h"

#include "ui/Palette.h"
#include "ui/TslLookAndFeel.h"

#include <cmath>

namespace PanelPainter
{
namespace
{
using juce::Colour;
using Rect = juce::Rectangle<float>;
namespace Back = Palette::Background;
namespace Plate = Palette::LogoPlate;
namespace Track = Palette::TrackDisplay;
namespace Bay = Palette::FaderBay;
namespace MeterInk = Palette::Meter;
namespace Warning = Palette::UnsupportedRate;

// All coordinates in this file assume this canvas size. paintPanel maps it to the editor with one
// scale transform, and the grain image must match it exactly.
constexpr float designWidth = 860.0f;
constexpr float designHeight = 500.0f;

const Colour engraving (Palette::engraving), captionInk (Palette::captionInk), phosphorInk (Palette::phosphor);

juce::Font dmSans (float size, int weight, float kerning)
{
    return TslLookAndFeel::cssDmSans (size, weight, kerning);
}

// Builds a top-to-bottom gradient at x = 0. The first and last stops become the end colours at
// `top` and `bottom`, so their positions are ignored; only the inner stops are added with their
// positions. `stops` needs at least two entries. With {0, A}, {0.5, B}, {1, C} the gradient runs A
// at top, B halfway and C at bottom.
juce::ColourGradient verticalGradient (float top, float bottom,
                                       std::initializer_list<std::pair<double, juce::uint32>> stops)
{
    juce::ColourGradient grad (Colour (stops.begin()->second), 0.0f, top, Colour ((stops.end() - 1)->second), 0.0f,
                               bottom, false);
    for (auto it = stops.begin() + 1; it != stops.end() - 1; ++it)
        grad.addColour (it->first, Colour (it->second));
    return grad;
}

void fill (juce::Graphics& g, juce::uint32 argb, Rect r)
{
    g.setColour (Colour (argb));
    g.fillRect (r);
}

void drawText (juce::Graphics& g, const juce::String& text, Rect box, const juce::Font& font, Colour colour,
               juce::Justification just, bool useEllipsis = true)
{
    g.setColour (colour);
    g.setFont (font);
    g.drawText (text, box, just, useEllipsis);
}

// Splits the wordmark at its first space. The first word keeps the space and uses the lighter
// Oswald cut with tighter tracking; the rest uses the bold cut with wider tracking. With no space,
// indexOfChar gives -1, so the first part is empty and the whole text is set bold.
juce::AttributedString wordmark (float size, Colour colour)
{
    const int space = wordmarkText.indexOfChar (' ');
    juce::AttributedString s;
    s.setJustification (juce::Justification::centred);
    s.setWordWrap (juce::AttributedString::byWord);
    s.append (wordmarkText.substring (0, space + 1), TslLookAndFeel::cssOswald (size, false, 0.03f), colour);
    s.append (wordmarkText.substring (space + 1), TslLookAndFeel::cssOswald (size, true, 0.06f), colour);
    return s;
}

// Draws into a fixed 332 x 27 box at `at`. paintLogoPlate calls it twice, one unit apart, to put
// an emboss under the ink.
void drawWordmark (juce::Graphics& g, juce::Point<float> at, Colour colour)
{
    wordmark (26.0f, colour).draw (g, Rect (at.x, at.y, 332.0f, 27.0f));
}

void drawFaderCaption (juce::Graphics& g, const TslLookAndFeel& laf, Rect fader, const juce::String& caption,
                       const juce::String& valueText, bool showValue)
{
    // The 74 x 27 window is centred under the fader, 8 units below it. The caption sits 39 units
    // below, so it stays in place whether or not the window is shown.
    const Rect readout (fader.getX() + fader.getWidth() / 2.0f - 37.0f, fader.getBottom() + 8.0f, 74.0f, 27.0f);
    if (showValue)
        laf.drawPhosphorWindow (g, readout, valueText, 14.0f);

    // The caption box reaches 10 units past the fader on each side, so captions wider than the
    // fader still fit.
    drawText (g, caption, Rect (fader.getX() - 10.0f, fader.getBottom() + 39.0f, fader.getWidth() + 20.0f, 14.0f),
              dmSans (10.0f, 700, 0.26f), engraving, juce::Justification::centred);
}

// Layers five fills over the full canvas: a radial base centred at (258, 100), which is 0.3 and
// 0.2 of the canvas, reaching the far corner; the vertical chassis gradient; a radial glow; the
// grain; and finally a rim stroke.
void paintBackground (juce::Graphics& g, juce::Image& grain)
{
    const Rect canvas (0.0f, 0.0f, designWidth, designHeight);

    juce::ColourGradient back (Colour (Back::centre), 0.3f * designWidth, 0.2f * designHeight, Colour (Back::edge),
                               designWidth, designHeight, true);
    back.addColour (0.6, Colour (Back::mid));
    g.setGradientFill (back);
    g.fillAll();

    auto chassis = verticalGradient (
        0.0f, designHeight, {{0.0, Palette::chassisTop}, {0.5, Palette::chassisMid}, {1.0, Palette::chassisBottom}});
    g.setGradientFill (chassis);
    g.fillRoundedRectangle (canvas, 10.0f);

    g.setGradientFill (juce::ColourGradient (Colour (Back::glow), 0.22f * designWidth, 0.18f * designHeight,
                                             Colour (Back::glowEnd), designWidth, designHeight, true));
    g.fillRoundedRectangle (canvas, 10.0f);

    // The grain is rebuilt whenever the caller's image has a different size, including the empty
    // image on the first paint. After that, the kept image is reused on later paints.
    if (grain.getWidth() != (int) designWidth || grain.getHeight() != (int) designHeight)
        grain = makeGrainTexture();
    g.drawImageAt (grain, 0, 0);

    g.setColour (Colour (Back::rim));
    // The rect is inset by half the 1.5 stroke, so the rim lies fully inside the canvas.
    g.drawRoundedRectangle (canvas.reduced (0.75f), 10.0f, 1.5f);
}

void paintLogoPlate (juce::Graphics& g)
{
    // Three stacked shadows, each larger, lower and fainter. For i = 0, 1, 2 the plate grows by d
    // = 1, 2.5, 4 on each side, moves down by 1.5 + 0.6 i, and fills at alpha 0.22, 0.16, 0.10,
    // with corner radius 4 + d / 2.
    for (int i = 0; i < 3; ++i)
    {
        const float d = 1.0f + 1.5f * (float) i;
        g.setColour (juce::Colours::black.withAlpha (0.22f - 0.06f * (float) i));
        g.fillRoundedRectangle (
            Rect (14.0f - d, 14.0f - d + 1.5f + 0.6f * (float) i, 352.0f + 2.0f * d, 54.0f + 2.0f * d),
            4.0f + d / 2.0f);
    }

    // The gradient spans exactly the plate, from its top at 14 to its bottom at 68.
    g.setGradientFill (verticalGradient (14.0f, 68.0f,
                                         {{0.0, Plate::brass[0]},
                                          {0.18, Plate::brass[1]},
                                          {0.45, Plate::brass[2]},
                                          {0.62, Plate::brass[3]},
                                          {0.85, Plate::brass[4]},
                                          {1.0, Plate::brass[5]}}));
    g.fillRoundedRectangle (logoPlate, 4.0f);

    // Alternating one-unit lines give the brushed look: light on odd rows 15 ... 65, dark on even
    // rows 16 ... 66. Both stop 2 units inside the plate's sides.
    for (int y = 15; y <= 65; y += 2)
        fill (g, Plate::brushLight, Rect (16.0f, (float) y, 348.0f, 1.0f));
    for (int y = 16; y <= 66; y += 2)
        fill (g, Plate::brushDark, Rect (16.0f, (float) y, 348.0f, 1.0f));

    // One-unit bevel lines along the plate's edges. Each inner line is 2 units shorter at both
    // ends than its outer line.
    fill (g, Plate::topEdge, Rect (18.0f, 15.0f, 344.0f, 1.0f));
    fill (g, Plate::topEdgeInner, Rect (20.0f, 16.0f, 340.0f, 1.0f));
    fill (g, Plate::bottomEdge, Rect (18.0f, 67.0f, 344.0f, 1.0f));
    fill (g, Plate::bottomEdgeInner, Rect (20.0f, 66.0f, 340.0f, 1.0f));
    fill (g, Plate::leftEdge, Rect (15.0f, 17.0f, 1.0f, 48.0f));
    fill (g, Plate::rightEdge, Rect (365.0f, 17.0f, 1.0f, 48.0f));
    g.setColour (Colour (Plate::rim));
    g.drawRoundedRectangle (logoPlate, 4.0f, 1.0f);

    // The emboss is drawn first, one unit lower, and then the ink over it, so only the lower edge
    // of the emboss shows.
    drawWordmark (g, {24.0f, 21.0f}, Colour (Plate::wordmarkEmboss));
    drawWordmark (g, {24.0f, 20.0f}, Colour (Plate::wordmarkInk));

    drawText (g, juce::String (juce::CharPointer_UTF8 ("AI \xc2\xb7 Voice \xc2\xb7 Processor")).toUpperCase(),
              Rect (14.0f, 50.0f, 352.0f, 13.0f), dmSans (9.0f, 600, 0.28f), Colour (Plate::taglineInk),
              juce::Justification::centred);
    drawText (g, "click for info", Rect (299.0f, 15.5f, 60.0f, 8.0f), dmSans (6.0f, 600, 0.06f),
              Colour (Plate::hintInk), juce::Justification::centredRight);
}

// Draws the caption above the display, then the display face, then the segment text in layers: all
// cells unlit, the label's glow half a unit lower, the lit label, and last a glass sheen over the
// top 38 % that also covers the text. With the 41-unit display the sheen is about 15.6 units tall.
void paintTrackDisplay (juce::Graphics& g, const Readings& r)
{
    drawText (g, "TRACK", Rect (366.0f, 16.0f, 213.0f, 11.0f), dmSans (7.0f, 700, 0.3f), captionInk,
              juce::Justification::centred);

    g.setColour (Colour (Track::face));
    g.fillRoundedRectangle (trackDisplay, 4.0f);
    g.setColour (Colour (Track::rim));
    g.drawRoundedRectangle (trackDisplay, 4.0f, 1.0f);
    fill (g, Track::topShadow, Rect (423.0f, 31.0f, 96.0f, 1.0f));
    fill (g, Track::bottomHighlight, Rect (423.0f, 70.0f, 96.0f, 1.0f));

    const auto textBox = trackDisplay.reduced (10.0f, 4.0f);
    const auto segmentFont = TslLookAndFeel::cssDseg14 (21.0f, 2.0f);
    // Segment text is never shortened: an ellipsis would light a wrong cell.
    const auto right = juce::Justification::centredRight;
    // The four-character placeholder uses the same box, font and right alignment as the label and
    // sits under it, so cells the label does not cover still show in the unlit colour.
    drawText (g, "~~~~", textBox, segmentFont, Colour (Track::unlitCells), right, false);

    // The label is skipped while the inline name editor is over the display, so the editor's text
    // is not doubled by the painted label.
    if (!r.trackNameEditorVisible)
    {
        drawText (g, r.trackLabel, textBox.translated (0.0f, 0.5f), segmentFont, Colour (Track::textGlow), right,
                  false);
        drawText (g, r.trackLabel, textBox, segmentFont, phosphorInk, right, false);
    }

    const float glassHeight = trackDisplay.getHeight() * 0.38f;
    g.setGradientFill (juce::ColourGradient::vertical (Colour (Track::glassTop), trackDisplay.getY(),
                                                       Colour (Track::glassEnd), trackDisplay.getY() + glassHeight));
    g.fillRoundedRectangle (trackDisplay.withHeight (glassHeight), 4.0f);
}

// Measures the status word and the version text first, so the LED, word and version form one group
// centred on x = 713, with gaps of 18 and 10 units. For example, with sw = 50 and vw = 40 the
// group is 118 wide and starts at 654.
void paintStatusRow (juce::Graphics& g, const TslLookAndFeel& laf, bool bypassed)
{
    const juce::String word = bypassed ? "BYPASS" : "ACTIVE";
    const auto statusFont = dmSans (12.0f, 600, 0.14f);
    const auto versionFont = TslLookAndFeel::cssMono (500);
    const float sw = statusFont.getStringWidthFloat (word);
    const float vw = versionFont.getStringWidthFloat (versionText);
    const float x0 = 713.0f - (18.0f + sw + 10.0f + vw) / 2.0f;

    laf.drawStatusLed (g, Rect (x0, 19.0f, 8.0f, 8.0f), !bypassed);
    // The 2 extra units of width stop the measured text from being cut to an ellipsis.
    drawText (g, word, Rect (x0 + 18.0f, 15.0f, sw + 2.0f, 16.0f), statusFont, engraving,
              juce::Justification::centredLeft);
    drawText (g, versionText, Rect (x0 + 18.0f + sw + 10.0f, 16.0f, vw + 2.0f, 14.0f), versionFont,
              Colour (Palette::StatusRow::versionInk), juce::Justification::centredLeft);
}

} // namespace

// Shows the 0 ... 100 parameter with one decimal on a 0 ... 10 scale: 73 gives "7.3" and 100 gives
// "10.0".
juce::String faderReadoutText (double value)
{
    return juce::String (value * 0.1, 1);
}

// One decimal plus unit: -12.34 gives "-12.3 dB".
juce::String levelReadoutText (float decibels)
{
    return juce::String (decibels, 1) + " dB";
}

// Adding 0.5 before truncating rounds non-negative activity to the nearest percent: 0.824 gives
// "82 %" and 0.826 gives "83 %".
juce::String voiceReadoutText (float activity)
{
    return juce::String ((int) (activity * 100.0f + 0.5f)) + " %";
}

//==============================================================================
int litSegments (float level) noexcept
{
    // For example, 0.5 gives 8 and 0.97 gives 16 (15.52 rounds up). Levels below 0 or above 1 are
    // held to 0 and 16.
    return juce::jlimit (0, 16, (int) std::round (level * 16.0f));
}

// The bar runs down from the column's top to just above the value row. Its height leaves room for
// the label (12 units, or less in a shorter column), two 6-unit gaps and the 28-unit value window,
// and never goes below zero. Its width is at most 60, centred. For a 374-unit meter column the bar
// is 374 - 12 - 6 - 28 - 6 = 322 tall.
static Rect meterBar (Rect area) noexcept
{
    const float labelH = juce::jmin (12.0f, area.getHeight());
    const float barH = juce::jmax (0.0f, area.getHeight() - labelH - 6.0f - 28.0f - 6.0f);
    const float barW = juce::jmin (60.0f, area.getWidth());
    return {area.getCentreX() - barW / 2.0f, area.getY(), barW, barH};
}

Rect segmentBounds (Rect area, int i) noexcept
{
    // Inside the bar, less 5 units each side and 4 at top and bottom, 16 segments share the height
    // left after 30 units for the fifteen 2-unit gaps. Index 0 sits at the bottom, and each higher
    // index moves up one segment plus 2. For a 322-unit bar the inner height is 314, and each
    // segment is (314 - 30) / 16 = 17.75.
    const auto inner = meterBar (area).reduced (5.0f, 4.0f);
    const float segH = (inner.getHeight() - 30.0f) / 16.0f;
    return {inner.getX(), inner.getBottom() - (float) (i + 1) * segH - 2.0f * (float) i, inner.getWidth(), segH};
}

Rect meterColumn (int index) noexcept
{
    // Splits 234 units into three columns with two 10-unit gaps, about 71.33 each, starting at x =
    // 596. paintPanel uses index 0 for IN, 1 for OUT and 2 for VOICE.
    const float mw = (234.0f - 20.0f) / 3.0f;
    return {596.0f + (float) index * (mw + 10.0f), 98.0f, mw, 374.0f};
}

void drawSegmentedMeter (juce::Graphics& g, const TslLookAndFeel& laf, Rect area, float level,
                         const juce::String& label, const juce::String& valueText, bool voice)
{
    // Lays out from the bottom of `area` upward: label strip, 6-unit gap, 28-unit value row,
    // another gap, then the bar from meterBar. These numbers must stay in step with meterBar.
    const float labelH = juce::jmin (12.0f, area.getHeight());
    const Rect labelStrip (area.getX(), area.getBottom() - labelH, area.getWidth(), labelH);
    const Rect valueRow (area.getX(), labelStrip.getY() - 6.0f - 28.0f, area.getWidth(), 28.0f);
    const float valueW = juce::jmin (62.0f, area.getWidth());
    const Rect valueWindow (valueRow.getCentreX() - valueW / 2.0f, valueRow.getY(), valueW, 28.0f);
    const auto bar = meterBar (area);

    g.setColour (Colour (MeterInk::face));
    g.fillRoundedRectangle (bar, 2.0f);
    g.setColour (Colour (MeterInk::rim));
    g.drawRoundedRectangle (bar, 2.0f, 1.0f);
    // The one-unit shadow line is drawn only when the bar is wider than the line's 2 units of
    // inset. Its y is truncated to a whole unit.
    if (bar.getWidth() > 2.0f)
        fill (g, MeterInk::topShadow,
              Rect (bar.getX() + 1.0f, (float) (int) bar.getY() + 1.0f, bar.getWidth() - 2.0f, 1.0f));

    // The colour triples are static constexpr, so they are built once and shared by every meter.
    struct SegmentColours
    {
        juce::uint32 edge, centre, glow;
    };
    static constexpr SegmentColours green{MeterInk::greenEdge, MeterInk::greenCentre, MeterInk::greenGlow};
    static constexpr SegmentColours amber{MeterInk::amberEdge, MeterInk::amberCentre, MeterInk::amberGlow};
    static constexpr SegmentColours red{MeterInk::redEdge, MeterInk::redCentre, MeterInk::redGlow};

    const int lit = litSegments (level);
    for (int i = 0; i < 16; ++i)
    {
        const auto seg = segmentBounds (area, i);
        if (i < lit)
        {
            // Picks colours by each segment's centre. t is about 0.03 for the bottom segment and
            // 0.97 for the top. Segments 0 ... 7 are green, 8 ... 11 amber (t from 0.53) and 12
            // ... 15 red (t from 0.78). The voice meter is green throughout.
            const float t = ((float) i + 0.5f) / 16.0f;
            const auto& c = voice ? green : (t >= 0.75f ? red : (t >= 0.5f ? amber : green));
            // An edge-centre-edge gradient across the segment. The glow drawn after it is 1 unit
            // wider on each side.
            juce::ColourGradient across (Colour (c.edge), seg.getX(), seg.getCentreY(), Colour (c.edge), seg.getRight(),
                                         seg.getCentreY(), false);
            across.addColour (0.5, Colour (c.centre));
            g.setGradientFill (across);
            g.fillRoundedRectangle (seg, 1.0f);
            g.setColour (Colour (c.glow));
            g.fillRoundedRectangle (seg.expanded (1.0f, 0.0f), 1.5f);
        }
        else
        {
            g.setColour (Colour (MeterInk::unlitSegment));
            g.fillRoundedRectangle (seg, 1.0f);
        }
    }

    laf.drawPhosphorWindow (g, valueWindow, valueText, 11.0f);
    drawText (g, label, labelStrip, dmSans (10.0f, 700, 0.3f), engraving, juce::Justification::centred);
}

// The fixed seed makes every call return the same pattern. There are two passes of single-pixel
// dots: dark dots on a 3-unit grid with alpha up to 0.12, then faint specks on an offset 5-unit
// grid with alpha up to 0.04. Because both passes draw from one sequence, changing the first loop
// shifts every speck in the second.
juce::Image makeGrainTexture()
{
    // The image starts fully transparent, so only the dots show when it is drawn over the panel.
    juce::Image image (juce::Image::ARGB, (int) designWidth, (int) designHeight, true);
    juce::Graphics g (image);
    juce::Random random (0xCAFEBABE);

    for (int y = 0; y < (int) designHeight; y += 3)
        for (int x = 0; x < (int) designWidth; x += 3)
        {
            g.setColour (juce::Colours::black.withAlpha (random.nextFloat() * 0.12f));
            g.fillRect (x, y, 1, 1);
        }

    for (int y = 1; y < (int) designHeight; y += 5)
        for (int x = 2; x < (int) designWidth; x += 5)
        {
            g.setColour (Colour (Back::grainSpeck).withAlpha (random.nextFloat() * 0.04f));
            g.fillRect (x, y, 1, 1);
        }

    return image;
}

void paintPanel (juce::Graphics& g, const TslLookAndFeel& laf, juce::Image& grain, float scale, const Readings& r)
{
    // High-quality resampling keeps the 860 x 500 grain image smooth once scaled. The scale
    // transform is added without saving state, so the caller's context still has it after return.
    g.setImageResamplingQuality (juce::Graphics::highResamplingQuality);
    g.addTransform (juce::AffineTransform::scale (scale));

    paintBackground (g, grain);
    paintLogoPlate (g);
    paintTrackDisplay (g, r);
    paintStatusRow (g, laf, r.bypassed);

    const auto sectionFont = dmSans (9.0f, 700, 0.28f);
    drawText (g, "LINK", Rect (380.0f, 150.0f, 186.0f, 12.0f), sectionFont, captionInk, juce::Justification::centred);
    drawText (g, "CPU", Rect (380.0f, 208.0f, 186.0f, 12.0f), sectionFont, captionInk, juce::Justification::centred);
    drawText (g, "LATENCY", Rect (380.0f, 276.0f, 186.0f, 12.0f), sectionFont, captionInk,
              juce::Justification::centred);

    const Rect bay (14.0f, 84.0f, 352.0f, 402.0f);
    g.setGradientFill (verticalGradient (84.0f, 486.0f, {{0.0, Bay::top}, {0.5, Bay::mid}, {1.0, Bay::bottom}}));
    g.fillRoundedRectangle (bay, 6.0f);
    g.setColour (Colour (Bay::rim));
    g.drawRoundedRectangle (bay, 6.0f, 1.0f);
    fill (g, Bay::highlight, Rect (18.0f, 85.0f, 344.0f, 1.0f));

    // The STRENGTH readout is left out while its value editor is open, so the editor covers an
    // empty area. DEREVERB always shows its value.
    drawFaderCaption (g, laf, r.strengthFaderBounds, "STRENGTH", faderReadoutText (r.strengthValue),
                      !r.valueEditorVisible);
    drawFaderCaption (g, laf, r.dereverbFaderBounds, "DEREVERB", faderReadoutText (r.dereverbValue), true);

    laf.drawChassisPanel (g, Rect (580.0f, 84.0f, 266.0f, 402.0f), 6.0f);

    // The dB meters map -60 ... 0 dB to 0 ... 1: -60 gives 0, -15 gives 0.75, and anything above 0
    // dB is held at 1. The voice level is already 0 ... 1 and is only clamped.
    drawSegmentedMeter (g, laf, meterColumn (0), juce::jlimit (0.0f, 1.0f, (r.meterIn + 60.0f) / 60.0f), "IN",
                        levelReadoutText (r.readoutIn), false);
    drawSegmentedMeter (g, laf, meterColumn (1), juce::jlimit (0.0f, 1.0f, (r.meterOut + 60.0f) / 60.0f), "OUT",
                        levelReadoutText (r.readoutOut), false);
    drawSegmentedMeter (g, laf, meterColumn (2), juce::jlimit (0.0f, 1.0f, r.meterVoice), "VOICE",
                        voiceReadoutText (r.readoutVoice), true);
}

// Works in editor pixels with no transform, so the logo plate's design rectangle is the only thing
// scaled here.
void paintUnsupportedRate (juce::Graphics& g, int width, int height, float scale, int sampleRate)
{
    const auto w = (float) width, h = (float) height;

    {
        // The saved state limits the excluded clip to the dimming fill; the panel and texts drawn
        // after the block are not clipped by it. At scale 1.5 the plate excluded is (21, 21, 528,
        // 81).
        juce::Graphics::ScopedSaveState state (g);
        g.excludeClipRegion ((logoPlate * scale).toNearestInt());
        g.fillAll (Colour (Warning::dim));
    }

    // The 92-pixel panel is centred vertically with 30-pixel side margins. The title uses its top
    // 32 pixels, and the two body lines start 14 above and 4 below the centre.
    const Rect panel (30.0f, h / 2.0f - 46.0f, w - 60.0f, 92.0f);
    g.setColour (Colour (Warning::panel));
    g.fillRoundedRectangle (panel, 8.0f);
    g.setColour (Colour (Warning::rim));
    g.drawRoundedRectangle (panel, 8.0f, 2.0f);

    drawText (g, "UNSUPPORTED SAMPLE RATE: " + juce::String (sampleRate) + " Hz", panel.withHeight (32.0f),
              TslLookAndFeel::monoFont (14.0f, true), Colour (Warning::title), juce::Justification::centred);
    const auto small = TslLookAndFeel::monoFont (11.0f, false);
    drawText (g, "Plugin requires 44.1, 48, 88.2, 96, 176.4 or 192 kHz host sample rate.",
              Rect (30.0f, h / 2.0f - 14.0f, w - 60.0f, 18.0f), small, Colour (Warning::text),
              juce::Justification::centred);
    drawText (g, "Audio is bypassed at this rate.", Rect (30.0f, h / 2.0f + 4.0f, w - 60.0f, 18.0f), small,
              Colour (Warning::text), juce::Justification::centred);
}
} // namespace PanelPainter
