/*
 * Checks TslLookAndFeel by what it produces: which embedded faces it returns and whether they are
 * shared, em-based font sizes measured from rendered ink, and pixel samples from drawn panels, key
 * caps, LEDs, phosphor windows, scrollbars, button plates and vertical faders. Each drawing test
 * renders into an image with the render helper and reads back single pixels, treating opaque black
 * as untouched background. Parameterised suites carry a name field that the instantiation lambda
 * turns into the gtest test name. The tolerances on colourDistance and EXPECT_NEAR absorb
 * antialiasing and gradient rounding.
 */
#include "ui/TslLookAndFeel.h"

#include "UiTestSupport.h"

#include <gtest/gtest.h>

using namespace ui_test;

namespace
{
//==================================================================================================
// Typefaces

struct FaceCase
{
    // Used as the gtest test-name suffix, so it must contain only letters, digits or underscores.
    const char* name;
    // Called twice per test, and the second call must return the same object for the sharing
    // check.
    std::function<juce::Typeface::Ptr()> make;
    // Only a prefix of the face name is checked, so a longer reported name still passes.
    const char* family;
    const char* style;
};

class EmbeddedFaces : public testing::TestWithParam<FaceCase>
{
};

TEST_P (EmbeddedFaces, LoadWithFamilyAndStyle)
{
    const auto& c = GetParam();
    const auto face = c.make();
    ASSERT_NE (face, nullptr);
    EXPECT_TRUE (face->getName().startsWith (c.family)) << face->getName();
    EXPECT_EQ (face->getStyle(), juce::String (c.style));
    // The line height per em must be at least 1.0, which is the sign that metrics came from the
    // font file.
    EXPECT_GE (TslLookAndFeel::heightPerEm (face.get()), 1.0f) << "line metrics read from the font file";
    // Pointer equality across two calls shows each face is built once and reused.
    EXPECT_EQ (face.get(), c.make().get()) << "created once and shared";
}

// DM Sans weights 400, 500, 600 and 700 map to Regular, Medium, SemiBold and Bold. JetBrains Mono
// is tested at 400, 500 and 700 only, and Oswald takes a bold flag instead of a weight.
INSTANTIATE_TEST_SUITE_P (
    Ui, EmbeddedFaces,
    testing::Values (FaceCase{"DmSans400", [] { return TslLookAndFeel::dmSansTf (400); }, "DM Sans", "Regular"},
                     FaceCase{"DmSans500", [] { return TslLookAndFeel::dmSansTf (500); }, "DM Sans", "Medium"},
                     FaceCase{"DmSans600", [] { return TslLookAndFeel::dmSansTf (600); }, "DM Sans", "SemiBold"},
                     FaceCase{"DmSans700", [] { return TslLookAndFeel::dmSansTf (700); }, "DM Sans", "Bold"},
                     FaceCase{"Mono400", [] { return TslLookAndFeel::jbMonoTf (400); }, "JetBrains Mono", "Regular"},
                     FaceCase{"Mono500", [] { return TslLookAndFeel::jbMonoTf (500); }, "JetBrains Mono", "Medium"},
                     FaceCase{"Mono700", [] { return TslLookAndFeel::jbMonoTf (700); }, "JetBrains Mono", "Bold"},
                     FaceCase{"OswaldRegular", [] { return TslLookAndFeel::oswaldTf (false); }, "Oswald", "Regular"},
                     FaceCase{"OswaldBold", [] { return TslLookAndFeel::oswaldTf (true); }, "Oswald", "Bold"},
                     FaceCase{"Dseg14", [] { return TslLookAndFeel::dseg14Tf(); }, "DSEG14 Classic", "Italic"}),
    [] (const auto& info) { return std::string (info.param.name); });

TEST (UiLookAndFeel, WeightsRoundDownToTheNearestEmbeddedFace)
{
    using L = TslLookAndFeel;
    // A weight below the lightest face (100) is expected to give 400. Other weights drop to the
    // nearest lower face, so 650 gives 600 and 900 gives 700.
    EXPECT_EQ (L::dmSansTf (100).get(), L::dmSansTf (400).get());
    EXPECT_EQ (L::dmSansTf (550).get(), L::dmSansTf (500).get());
    EXPECT_EQ (L::dmSansTf (650).get(), L::dmSansTf (600).get());
    EXPECT_EQ (L::dmSansTf (900).get(), L::dmSansTf (700).get());
    EXPECT_EQ (L::jbMonoTf (600).get(), L::jbMonoTf (500).get());
    EXPECT_EQ (L::jbMonoTf (499).get(), L::jbMonoTf (400).get());
    // bodyFont is expected to use bold DM Sans, and monoFont with false the regular mono face.
    EXPECT_EQ (L::bodyFont (12.0f).getTypefacePtr().get(), L::dmSansTf (700).get());
    EXPECT_EQ (L::monoFont (12.0f, false).getTypefacePtr().get(), L::jbMonoTf (400).get());
}

//==================================================================================================
// Font sizes: a CSS size is the em size, so a capital H is the face's cap height times that size.

/** Height in pixels of the ink of text drawn in font (rows with a pixel at least half covered). */
int inkHeight (const juce::Font& font, const juce::String& text)
{
    // White text with its baseline at y 220 on a 400×300 image leaves room above for capitals at
    // size 100.
    const auto image = render (400, 300,
                               [&] (juce::Graphics& g)
                               {
                                   g.setColour (juce::Colours::white);
                                   g.setFont (font);
                                   g.drawSingleLineText (text, 20, 220);
                               });
    // Rows are scanned from the top. The first bright pixel in a row marks that row as inked, and
    // the break skips the rest of the row.
    int top = -1, bottom = -1;
    for (int y = 0; y < image.getHeight(); ++y)
        for (int x = 0; x < image.getWidth(); ++x)
            if (image.getPixelAt (x, y).getRed() >= 128)
            {
                if (top < 0)
                    top = y;
                bottom = y;
                break;
            }
    // With no ink, top and bottom stay -1, and -1 - (-1) + 1 would give 1, so the empty case
    // returns 0 explicitly.
    return top < 0 ? 0 : bottom - top + 1;
}

struct EmCase
{
    const char* name;
    std::function<juce::Font()> font;
    float expectedInk; // cap height in font units per em (OS/2 sCapHeight / unitsPerEm) × size
};

class EmSizes : public testing::TestWithParam<EmCase>
{
};

TEST_P (EmSizes, CapitalHeightFollowsTheEmSize)
{
    const auto& c = GetParam();
    // A 1.5 px tolerance covers the half-coverage rounding at the top and bottom ink rows.
    EXPECT_NEAR ((float) inkHeight (c.font(), "H"), c.expectedInk, 1.5f);
}

// The DM Sans 100 em row expects 70 px, a cap height of 0.70 em, and at 60 em that gives 42.
// Oswald's 81 at 100 gives 40.5 at 50. The tracking arguments do not change the height of a single
// H.
INSTANTIATE_TEST_SUITE_P (
    Ui, EmSizes,
    testing::Values (EmCase{"DmSans100", [] { return TslLookAndFeel::cssDmSans (100.0f, 400, 0.0f); }, 70.0f},
                     EmCase{"DmSansBold60", [] { return TslLookAndFeel::cssDmSans (60.0f, 700, 0.2f); }, 42.0f},
                     EmCase{"Oswald100", [] { return TslLookAndFeel::cssOswald (100.0f, false, 0.0f); }, 81.0f},
                     EmCase{"OswaldBold50", [] { return TslLookAndFeel::cssOswald (50.0f, true, 0.06f); }, 40.5f},
                     EmCase{"Mono100",
                            [] { return TslLookAndFeel::fontWithEmSize (TslLookAndFeel::jbMonoTf (400), 100.0f); },
                            73.0f},
                     // The segment face draws its H from 0.045 to 0.955 em.
                     EmCase{"Dseg100", [] { return TslLookAndFeel::cssDseg14 (100.0f, 0.0f); }, 91.0f}),
    [] (const auto& info) { return std::string (info.param.name); });

TEST (UiLookAndFeel, LineHeightHelpersSetTheFontHeight)
{
    // These helpers take the line height itself, so getHeight returns the argument unchanged.
    EXPECT_FLOAT_EQ (TslLookAndFeel::bodyFont (13.0f).getHeight(), 13.0f);
    EXPECT_FLOAT_EQ (TslLookAndFeel::monoFont (14.0f, true).getHeight(), 14.0f);
    // cssMono is 11 em; JetBrains Mono's line is 1.32 em.
    EXPECT_NEAR (TslLookAndFeel::cssMono (500).getHeight(), 11.0f * 1.32f, 0.01f);
    // Tracking is given in pixels and stored as a fraction of the em: 1.5 px at 18 em gives 1.5 /
    // 18 ≈ 0.0833.
    EXPECT_NEAR (TslLookAndFeel::cssDseg14 (18.0f, 1.5f).getExtraKerningFactor(), 1.5f / 18.0f, 1e-6f);
    EXPECT_EQ (TslLookAndFeel::cssDmSans (12.0f, 400, 0.0f).getExtraKerningFactor(), 0.0f);
}

TEST (UiLookAndFeel, MissingTypefaceFallsBackToTheDefaultFace)
{
    // A null typeface must still give a font whose height is above the 12 em requested and which
    // can measure text.
    const auto font = TslLookAndFeel::fontWithEmSize (nullptr, 12.0f);
    EXPECT_GT (font.getHeight(), 12.0f);
    EXPECT_GT (font.getStringWidthFloat ("H"), 0.0f);
}

//==================================================================================================
// Panel parts

TEST (UiLookAndFeel, ChassisPanelGradientWithHighlightAndShadowOnlyWhenWide)
{
    TslLookAndFeel laf;
    // At 100 px wide, the top, middle and bottom rows should match the three gradient stops within
    // 2 units.
    const auto wide = render (100, 60, [&] (juce::Graphics& g) { laf.drawChassisPanel (g, {0, 0, 100, 60}, 0.0f); });
    EXPECT_LE (colourDistance (wide.getPixelAt (50, 0), laf.chassisTop), 2);
    EXPECT_LE (colourDistance (wide.getPixelAt (50, 30), laf.chassisMid), 2);
    EXPECT_LE (colourDistance (wide.getPixelAt (50, 58), laf.chassisBottom), 2);
    // Highlight row 1 is lighter than row 2, shadow row 59 darker than row 58; both start 4 in.
    EXPECT_GT (wide.getPixelAt (50, 1).getRed(), wide.getPixelAt (50, 2).getRed() + 4);
    EXPECT_LT (wide.getPixelAt (50, 59).getRed() + 4, wide.getPixelAt (50, 58).getRed());
    // At x 2, inside the 4 px inset, the highlight row must match the row below it.
    EXPECT_LE (colourDistance (wide.getPixelAt (2, 1), wide.getPixelAt (2, 2)), 1);

    // At 8 px wide neither the highlight nor the shadow is drawn, so both edge rows equal their
    // neighbours.
    const auto narrow = render (8, 60, [&] (juce::Graphics& g) { laf.drawChassisPanel (g, {0, 0, 8, 60}, 0.0f); });
    EXPECT_LE (colourDistance (narrow.getPixelAt (4, 1), narrow.getPixelAt (4, 2)), 1);
    EXPECT_LE (colourDistance (narrow.getPixelAt (4, 59), narrow.getPixelAt (4, 58)), 1);
}

TEST (UiLookAndFeel, KeyCapIsPressedWhenOnOrDown)
{
    TslLookAndFeel laf;
    // Draws a 60×30 cap. The test expects "down" and "on" to give identical images.
    auto cap = [&] (bool down, bool on) {
        return render (60, 30, [&] (juce::Graphics& g) { laf.drawKeyCap (g, {0, 0, 60, 30}, down, on); });
    };
    const auto onOnly = cap (false, true), downOnly = cap (true, false), raised = cap (false, false);
    // ASSERT stops at the first differing pixel instead of reporting up to 1800 failures.
    for (int y = 0; y < 30; ++y)
        for (int x = 0; x < 60; ++x)
            ASSERT_EQ (onOnly.getPixelAt (x, y), downOnly.getPixelAt (x, y)) << x << "," << y;
    // Raised top stop 0xff2a241d; pressed top 0xff1a1612 under a 0x4d black inner shade.
    EXPECT_GT (raised.getPixelAt (30, 3).getRed(), onOnly.getPixelAt (30, 3).getRed() + 10);
}

TEST (UiLookAndFeel, LitLedHasAPhosphorHaloDarkLedNone)
{
    TslLookAndFeel laf;
    const juce::Rectangle<float> led (20, 20, 10, 10);
    const auto lit = render (50, 50, [&] (juce::Graphics& g) { laf.drawStatusLed (g, led, true); });
    // The dark LED must leave the halo pixel pure black, which shows no halo is drawn at all.
    const auto dark = render (50, 50, [&] (juce::Graphics& g) { laf.drawStatusLed (g, led, false); });

    // Two pixels left of the LED, inside the halo: phosphor at 30 % over black.
    EXPECT_LE (colourDistance (lit.getPixelAt (17, 25), overBlack (laf.phosphor.withAlpha (0.3f))), 2);
    EXPECT_EQ (dark.getPixelAt (17, 25), juce::Colour (0xff000000));
    // Near the gradient centre (0.35 w, 0.3 h) the lit LED is pale green, the dark one brown.
    EXPECT_LE (colourDistance (lit.getPixelAt (23, 23), juce::Colour (0xffd4ffba)), 40);
    EXPECT_LE (colourDistance (dark.getPixelAt (23, 23), juce::Colour (0xff4a4035)), 12);
}

TEST (UiLookAndFeel, PhosphorWindowShowsTextInPhosphor)
{
    TslLookAndFeel laf;
    const auto image = render (120, 40,
                               [&] (juce::Graphics& g) {
                                   laf.drawPhosphorWindow (g, {0, 0, 120, 40}, "88.8", 30.0f);
                               });
    // More than 50 pixels within 1 unit of phosphor show the 30 px glyphs are drawn in that colour
    // at full strength.
    int phosphorPixels = 0;
    for (int y = 0; y < 40; ++y)
        for (int x = 0; x < 120; ++x)
            phosphorPixels += colourDistance (image.getPixelAt (x, y), laf.phosphor) <= 1 ? 1 : 0;
    EXPECT_GT (phosphorPixels, 50);
    EXPECT_LE (colourDistance (image.getPixelAt (3, 38), juce::Colour (0xff100d0a)), 2); // gradient bottom
    EXPECT_LE (colourDistance (image.getPixelAt (3, 1), juce::Colour (0xff000000)), 2);  // inner top shadow
}

TEST (UiLookAndFeel, ScrollbarDrawsOnlyAThumb)
{
    TslLookAndFeel laf;
    juce::ScrollBar bar (true);
    // Thumb start 10 with size 0 is expected to draw nothing, not even a track, so every pixel
    // stays black.
    const auto none = render (
        20, 100, [&] (juce::Graphics& g) { laf.drawScrollbar (g, bar, 0, 0, 20, 100, true, 10, 0, false, false); });
    for (int y = 0; y < 100; ++y)
        for (int x = 0; x < 20; ++x)
            ASSERT_EQ (none.getPixelAt (x, y), juce::Colour (0xff000000));

    // The thumb spans rows 20 to 80, so row 50 is its middle. Row 10 lies outside it, and x 3 lies
    // outside a 5 px thumb centred on x 10 (7.5 to 12.5).
    const auto thumb = render (
        20, 100, [&] (juce::Graphics& g) { laf.drawScrollbar (g, bar, 0, 0, 20, 100, true, 20, 60, true, true); });
    EXPECT_LE (colourDistance (thumb.getPixelAt (10, 50), juce::Colour (0xff76c262)), 3); // gradient midway
    EXPECT_EQ (thumb.getPixelAt (10, 10), juce::Colour (0xff000000));                     // no track
    EXPECT_EQ (thumb.getPixelAt (3, 50), juce::Colour (0xff000000));                      // 5 wide, centred
}

//==================================================================================================
// Buttons

struct ButtonCase
{
    const char* name;
    // aboutBtn selects the panel style. destructive is read only in that style, and over and down
    // are the hover and press flags passed to drawButtonBackground.
    bool aboutBtn, destructive, over, down;
    juce::uint32 fill; // the plate's colour over black
};

class ButtonBackgrounds : public testing::TestWithParam<ButtonCase>
{
};

TEST_P (ButtonBackgrounds, FillColour)
{
    const auto& c = GetParam();
    TslLookAndFeel laf;
    juce::TextButton button;
    button.setSize (80, 30);
    // Styles are chosen through the button's properties, read at draw time.
    button.getProperties().set ("aboutBtn", c.aboutBtn);
    button.getProperties().set ("destructive", c.destructive);
    // Red is passed as the background colour, but every expected fill is grey or dark, so the
    // passed colour must be ignored.
    const auto image = render (
        80, 30, [&] (juce::Graphics& g) { laf.drawButtonBackground (g, button, juce::Colours::red, c.over, c.down); });
    EXPECT_LE (colourDistance (image.getPixelAt (40, 15), juce::Colour (c.fill)), 1)
        << image.getPixelAt (40, 15).toDisplayString (true);
}

// Destructive has no effect without aboutBtn. When over and down are both true, down decides the
// fill in both styles.
INSTANTIATE_TEST_SUITE_P (Ui, ButtonBackgrounds,
                          testing::Values (ButtonCase{"Default", false, false, false, false, 0xff141414},
                                           ButtonCase{"DefaultOver", false, false, true, false, 0xff262626},
                                           ButtonCase{"DefaultDown", false, false, true, true, 0xff303030},
                                           ButtonCase{"DestructiveIgnoredWithoutPanelStyle", false, true, false, false,
                                                      0xff141414},
                                           ButtonCase{"Panel", true, false, false, false, 0xff0a0a0a},
                                           ButtonCase{"PanelOver", true, false, true, false, 0xff121212},
                                           ButtonCase{"PanelDownWins", true, false, true, true, 0xff1a1a1a},
                                           ButtonCase{"Destructive", true, true, false, false, 0xff120705},
                                           ButtonCase{"DestructiveOver", true, true, true, false, 0xff200c09},
                                           ButtonCase{"DestructiveDown", true, true, false, true, 0xff32140e}),
                          [] (const auto& info) { return std::string (info.param.name); });

TEST (UiLookAndFeel, ButtonAndLabelFonts)
{
    TslLookAndFeel laf;
    juce::TextButton plain, panel;
    panel.getProperties().set ("aboutBtn", true);
    // The expected heights fit 0.45 × button height clamped to 10..14: 20 gives 9, raised to 10;
    // 26 gives 11.7; 40 gives 18, capped at 14.
    EXPECT_FLOAT_EQ (laf.getTextButtonFont (plain, 20).getHeight(), 10.0f);
    EXPECT_FLOAT_EQ (laf.getTextButtonFont (plain, 26).getHeight(), 11.7f);
    EXPECT_FLOAT_EQ (laf.getTextButtonFont (plain, 40).getHeight(), 14.0f);
    EXPECT_EQ (laf.getTextButtonFont (plain, 40).getTypefacePtr().get(), TslLookAndFeel::dmSansTf (700).get());
    // The panel style ignores button height and uses the 12 em regular DM Sans height.
    const auto panelFont = laf.getTextButtonFont (panel, 40);
    EXPECT_EQ (panelFont.getTypefacePtr().get(), TslLookAndFeel::dmSansTf (400).get());
    EXPECT_FLOAT_EQ (panelFont.getHeight(), TslLookAndFeel::cssDmSans (12.0f, 400, 0.0f).getHeight());

    // The label keeps its own height of 17, but its face is expected to switch to bold DM Sans.
    juce::Label label;
    label.setFont (juce::Font (17.0f));
    const auto labelFont = laf.getLabelFont (label);
    EXPECT_FLOAT_EQ (labelFont.getHeight(), 17.0f);
    EXPECT_EQ (labelFont.getTypefacePtr().get(), TslLookAndFeel::dmSansTf (700).get());
}

//==================================================================================================
// Faders

struct Fader
{
    // The range is 0 to 100 in steps of 0.1. dontSendNotification keeps the setup free of listener
    // callbacks.
    explicit Fader (int height, double value = 0.0)
    {
        slider.setSliderStyle (juce::Slider::LinearVertical);
        slider.setTextBoxStyle (juce::Slider::NoTextBox, true, 0, 0);
        slider.setRange (0.0, 100.0, 0.1);
        slider.setValue (value, juce::dontSendNotification);
        slider.setBounds (0, 0, width, height);
    }

    juce::Image draw()
    {
        return render (width, slider.getHeight(),
                       [&] (juce::Graphics& g) {
                           // The slider position and bounds are passed as 0, so the cap position
                           // must come from the slider's own value.
                           laf.drawLinearSlider (g, 0, 0, width, slider.getHeight(), 0.0f, 0.0f, 0.0f,
                                                 juce::Slider::LinearVertical, slider);
                       });
    }

    /** Number of separate bright runs in a pixel column between two rows. */
    static int runs (const juce::Image& image, int x, int fromY, int toY)
    {
        int count = 0;
        bool inRun = false;
        for (int y = fromY; y < toY; ++y)
        {
            // A green channel above 60 counts as bright. A run starts only where bright follows
            // dark, so a tick several rows thick counts once: dark, bright, bright, dark, bright
            // gives 2.
            const bool bright = image.getPixelAt (x, y).getGreen() > 60;
            count += bright && !inRun ? 1 : 0;
            inRun = bright;
        }
        return count;
    }

    static constexpr int width = 120;
    static constexpr int centreX = width / 2;
    TslLookAndFeel laf;
    juce::Slider slider;
};

struct ScaleCase
{
    const char* name;
    bool smooth, balance;
    // ticks is the total tick count and majors the count of long ticks, both including the tick
    // under the cap.
    int ticks, majors;
};

class FaderScales : public testing::TestWithParam<ScaleCase>
{
};

TEST_P (FaderScales, TickAndMarkCounts)
{
    const auto& c = GetParam();
    Fader fader (428); // track 400 long: ticks at least 16 apart
    fader.slider.getProperties().set ("smoothScale", c.smooth);
    fader.slider.getProperties().set ("balanceScale", c.balance);
    const auto image = fader.draw();
    // The cap sits on the last tick at the bottom; count everything above it. Minor ticks reach 16.5
    // from the centre line, major ones 22.5.
    const int top = 14 - 4, bottom = 428 - 14 - 12;
    // Columns at +12 and -13 lie within reach of both tick lengths, so they count every tick.
    // Column +20 lies past the 16.5 reach of minor ticks but inside the 22.5 reach of major ticks,
    // so it counts majors only.
    EXPECT_EQ (Fader::runs (image, Fader::centreX + 12, top, bottom), c.ticks - 1);
    EXPECT_EQ (Fader::runs (image, Fader::centreX - 13, top, bottom), c.ticks - 1);
    EXPECT_EQ (Fader::runs (image, Fader::centreX + 20, top, bottom), c.majors - 1);
}

// Each count fits a major tick on every fifth tick: 26 ticks give 6 majors, 21 give 5 and 11 give
// 3. Balance overrides smooth when both are set.
INSTANTIATE_TEST_SUITE_P (Ui, FaderScales,
                          testing::Values (ScaleCase{"Linear", false, false, 26, 6},
                                           ScaleCase{"Smooth", true, false, 21, 5},
                                           ScaleCase{"Balance", false, true, 11, 3},
                                           ScaleCase{"BalanceWins", true, true, 11, 3}),
                          [] (const auto& info) { return std::string (info.param.name); });

/** Row of the brightest index-line pixel just left of the cap (the line reaches 3 units past it). */
int indexLineRow (const juce::Image& image)
{
    // Only a strictly greater green replaces best, so on a tie the topmost row wins.
    int bestRow = -1, best = -1;
    for (int y = 0; y < image.getHeight(); ++y)
    {
        const int green = image.getPixelAt (Fader::centreX - 24, y).getGreen();
        if (green > best)
            best = green, bestRow = y;
    }
    return bestRow;
}

TEST (UiLookAndFeel, FaderCapFollowsTheValueAcrossTheTrack)
{
    // A 300 px fader inset 14 at each end puts value 0 at row 286, value 100 at row 14, and value
    // 50 half way at row 150.
    for (const auto& [value, expectedY] : {std::pair{0.0, 300 - 14}, {100.0, 14}, {50.0, 150}})
    {
        Fader fader (300, value);
        EXPECT_NEAR (indexLineRow (fader.draw()), expectedY, 1) << value;
    }

    Fader skewed (300, 25.0);
    skewed.slider.setSkewFactorFromMidPoint (25.0); // 25 sits half way along the skewed track
    // Row 150 is expected, the same as value 50 on a linear scale, so the cap follows the slider's
    // skewed proportion rather than the raw value.
    EXPECT_NEAR (indexLineRow (skewed.draw()), 150, 1);
}

TEST (UiLookAndFeel, FaderCapIvoryOrAmber)
{
    Fader ivory (300, 50.0), amber (300, 50.0);
    // The amberCap property switches the cap colour, read at draw time like the scale properties.
    amber.slider.getProperties().set ("amberCap", true);
    // Row between the first two grip grooves, beside the centre slot.
    const auto ivoryPixel = ivory.draw().getPixelAt (Fader::centreX + 12, 150 - 9 + 5);
    const auto amberPixel = amber.draw().getPixelAt (Fader::centreX + 12, 150 - 9 + 5);
    // Ivory is a near-neutral cream, amber has less than half as much blue as red.
    EXPECT_GT (ivoryPixel.getBlue() * 10, ivoryPixel.getRed() * 7) << ivoryPixel.toDisplayString (true);
    EXPECT_LT (amberPixel.getBlue() * 2, amberPixel.getRed()) << amberPixel.toDisplayString (true);
}

TEST (UiLookAndFeel, OtherSliderStylesAreLeftToTheBase)
{
    TslLookAndFeel laf;
    juce::Slider slider (juce::Slider::LinearHorizontal, juce::Slider::NoTextBox);
    slider.setBounds (0, 0, 200, 40);
    slider.setColour (juce::Slider::trackColourId, juce::Colours::red);
    const auto image =
        render (200, 40,
                [&] (juce::Graphics& g) {
                    // The slider position of 100 is passed with a red track colour. x 50 lies left
                    // of it, inside the filled part.
                    laf.drawLinearSlider (g, 0, 0, 200, 40, 100.0f, 0.0f, 0.0f, juce::Slider::LinearHorizontal, slider);
                });
    EXPECT_EQ (image.getPixelAt (50, 20), juce::Colours::red); // V4's filled track, not the hardware fader
}
} // namespace
