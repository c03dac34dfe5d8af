// Renders the real editor headless and samples the pixels the panel design fixes.
#include "EditorTestHelpers.h"
#include "services/TslRuntimeOptions.h"
#include "ui/PanelPainter.h"

using namespace editor_test;

namespace
{
// Selects which processor field a case drives: in writes inputLevelDb and voice writes
// voiceActivity, and the test maps them to meter columns 0 and 2.
enum class Meter
{
    in,
    voice
};

// One row of the render matrix: name becomes the test-name prefix, value is written into the
// processor, and expectedLit is how many segments, counted from index 0, must read as lit.
struct MeterCase
{
    const char* name;
    Meter meter;
    float value;
    int expectedLit;
};

/** Pixel at the centre of segment `i` of meter column `column`, at editor scale `s`. */
juce::Colour segmentPixel (const juce::Image& image, int column, int i, float s)
{
    // segmentBounds and meterColumn give design units; multiplying the centre by the editor's
    // scale turns it into snapshot pixels, because the snapshot is taken at scale 1.0 of the
    // editor's own size.
    const auto centre = PanelPainter::segmentBounds (PanelPainter::meterColumn (column), i).getCentre() * s;
    return image.getPixelAt ((int) centre.x, (int) centre.y);
}

bool isLit (juce::Colour c)
{
    // Threshold on the 0 ... 255 mean-of-channels brightness; both the per-segment check and the
    // dark OUT meter check rely on this one split.
    return brightness (c) > 60.0f;
}

// Parameterised by a MeterCase and an editor width, so every case is rendered at both sizes.
class EditorMeterRender : public ::testing::TestWithParam<std::tuple<MeterCase, int>>
{
};
} // namespace

TEST_P (EditorMeterRender, LightsRoundedShareOfSixteenSegments)
{
    const auto [c, width] = GetParam();
    // The height keeps the 860 x 500 design aspect; at 430 wide, integer division gives 430 * 500
    // / 860 = 250.
    EditorRig rig (width, width * 500 / 860);
    // createEditor's result goes through dynamic_cast, so a null here means no editor of the
    // expected type; every later line dereferences it.
    ASSERT_NE (rig.editor, nullptr);
    if (c.meter == Meter::in)
        rig.processor.inputLevelDb = c.value;
    else
        rig.processor.voiceActivity = c.value;
    // settle runs updateFromProcessor 600 times so the smoothed meters reach the written value
    // before the snapshot; without it the lit count would lag.
    rig.settle();

    const auto image = rig.snapshot();
    // Column 1 is the OUT meter, left untouched and checked dark after the loop.
    const int column = c.meter == Meter::in ? 0 : 2;
    const float s = rig.editor->getScale();

    for (int i = 0; i < 16; ++i)
    {
        const auto px = segmentPixel (image, column, i, s);
        // Segments below expectedLit must be lit and the rest dark; for InHalf, 8 means segments 0
        // ... 7 lit and 8 ... 15 dark.
        const bool lit = i < c.expectedLit;
        // The failing colour is printed so a wrong shade can be told apart from a wrong count.
        EXPECT_EQ (isLit (px), lit) << "segment " << i << " colour " << px.toDisplayString (false);
        // Colour bands are checked only on segments that should be lit.
        if (!lit)
            continue;

        // Level meters: green below half, amber up to three quarters, red above; voice is always green.
        if (c.meter == Meter::voice || i < 8)
            EXPECT_GT (px.getGreen(), px.getRed() + 40) << "segment " << i;
        else if (i < 12)
            EXPECT_TRUE (px.getRed() > 180 && px.getGreen() > 140 && px.getBlue() < 120) << "amber segment " << i;
        else
            EXPECT_TRUE (px.getRed() > 180 && px.getGreen() < 130) << "red segment " << i;
    }

    // The untouched OUT meter stays dark.
    EXPECT_FALSE (isLit (segmentPixel (image, 1, 0, s)));
}

// Combine crosses the six cases with the two widths, giving 12 tests. The level rows imply a -60
// ... 0 dB span: -30 dB lights 8 of 16, -0.1 dB lights all 16, and -60 or -90 dB lights none. For
// voice, 0.97 * 16 = 15.52 rounds up to 16.
INSTANTIATE_TEST_SUITE_P (Levels, EditorMeterRender,
                          ::testing::Combine (::testing::Values (MeterCase{"InSilent", Meter::in, -60.0f, 0},
                                                                 MeterCase{"InBelowFloor", Meter::in, -90.0f, 0},
                                                                 MeterCase{"InHalf", Meter::in, -30.0f, 8},
                                                                 MeterCase{"InNearFull", Meter::in, -0.1f, 16},
                                                                 MeterCase{"VoiceHalf", Meter::voice, 0.5f, 8},
                                                                 MeterCase{"VoiceRoundsUp", Meter::voice, 0.97f, 16}),
                                              ::testing::Values (860, 430)),
                          [] (const auto& row) {
                              // Builds names such as InHalf_430 from the case name and the width.
                              return std::string (std::get<0> (row.param).name) + "_" +
                                     std::to_string (std::get<1> (row.param));
                          });

// Level readouts keep one decimal (-12.34 gives -12.3), voice readouts round to whole percent:
// 0.825 becomes 82.5 and rounds to 83, while 0.996 reaches 100.
TEST (EditorRender, MeterReadoutTexts)
{
    EXPECT_EQ (PanelPainter::levelReadoutText (-60.0f), "-60.0 dB");
    EXPECT_EQ (PanelPainter::levelReadoutText (-12.34f), "-12.3 dB");
    EXPECT_EQ (PanelPainter::voiceReadoutText (0.996f), "100 %");
    EXPECT_EQ (PanelPainter::voiceReadoutText (0.004f), "0 %");
    EXPECT_EQ (PanelPainter::voiceReadoutText (0.825f), "83 %");
    EXPECT_EQ (PanelPainter::litSegments (0.5f), 8);
    // 0.97 of 16 segments is 15.52, which rounds to 16.
    EXPECT_EQ (PanelPainter::litSegments (0.97f), 16);
    // Values above 1 clamp to the full 16 segments.
    EXPECT_EQ (PanelPainter::litSegments (1.5f), 16);
    EXPECT_EQ (PanelPainter::litSegments (0.03125f), 1); // 0.5 segment rounds away from zero
}

// Each width and bypass combination gets a fresh rig, so no state carries from one snapshot to the
// next.
TEST (EditorRender, StatusLedLitWhenActiveDarkWhenBypassed)
{
    for (const int width : {860, 430})
        for (const bool bypassed : {false, true})
        {
            EditorRig rig (width, width * 500 / 860);
            rig.processor.bypassed = bypassed;
            const auto image = rig.snapshot();
            const float s = rig.editor->getScale();

            // The LED sits somewhere on the status row centred over the meter panel (x 600 ... 830).
            int greenPixels = 0;
            // The loop scans a band rather than one pixel, so the LED can sit anywhere along the
            // row; the bounds are design units scaled by s.
            for (int y = (int) (16 * s); y < (int) (30 * s); ++y)
                for (int x = (int) (600 * s); x < (int) (830 * s); ++x)
                {
                    const auto c = image.getPixelAt (x, y);
                    // A pixel counts as LED green only if green exceeds 150 and beats red by more
                    // than 40.
                    greenPixels += (c.getGreen() > 150 && c.getGreen() > c.getRed() + 40) ? 1 : 0;
                }

            // Bypass must leave no such pixels at all, while an active LED needs more than 2, so a
            // stray fringe pixel does not pass.
            if (bypassed)
                EXPECT_EQ (greenPixels, 0) << width;
            else
                EXPECT_GT (greenPixels, 2) << width;
        }
}

// The two rigs differ only in rateSupported and currentSampleRate, so any brightness difference
// comes from the unsupported-rate state.
TEST (EditorRender, UnsupportedRateDimsAllButLogoPlate)
{
    for (const int width : {860, 430})
    {
        const int height = width * 500 / 860;
        EditorRig supported (width, height), unsupported (width, height);
        unsupported.processor.rateSupported = false;
        unsupported.processor.currentSampleRate = 32000;

        const auto a = supported.snapshot();
        const auto b = unsupported.snapshot();
        const float s = supported.editor->getScale();

        // The logo plate is scaled, rounded and shrunk by 2 px on each side, keeping edge
        // antialiasing out of the mean; its brightness must match within 1.
        const auto plate = (PanelPainter::logoPlate * s).toNearestInt().reduced (2);
        EXPECT_NEAR (brightness (meanColour (a, plate)), brightness (meanColour (b, plate)), 1.0f);

        // Meter area in design units; the dimmed render must fall below 60 % of the supported
        // render's brightness there.
        const auto meters = (juce::Rectangle<float> (580, 84, 266, 60) * s).toNearestInt();
        EXPECT_LT (brightness (meanColour (b, meters)), 0.6f * brightness (meanColour (a, meters)));

        // Red-framed notice across the middle, in editor pixels.
        const auto frame = b.getPixelAt (width / 2, height / 2 - 46);
        // Neither point is multiplied by s. The frame pixel must be strongly red (red above 200,
        // green below 110).
        EXPECT_TRUE (frame.getRed() > 200 && frame.getGreen() < 110) << frame.toDisplayString (false);
        const auto inside = b.getPixelAt (40, height / 2 + 30);
        // The point at x 40 inside the notice must carry a red tint, with red beating green by
        // more than 15.
        EXPECT_GT (inside.getRed(), inside.getGreen() + 15);

        // The about card hides the notice.
        unsupported.editor->getAboutOverlay().setVisible (true);
        // The overlay is made visible on the same rig, so this pixel is compared at the same spot
        // as the frame check above.
        const auto c = unsupported.snapshot();
        const auto hidden = c.getPixelAt (width / 2, height / 2 - 46);
        EXPECT_LT (hidden.getRed(), 150) << hidden.toDisplayString (false);
    }
}

// At 860 x 500 the layout is checked exactly in design units, then card contrast is sampled in
// pixels at both widths.
TEST (EditorRender, AboutCardCentredAndScaled)
{
    EditorRig big (860, 500);
    auto& overlay = big.editor->getAboutOverlay();
    // The card is centred: 116 + 628 + 116 = 860 and 50.5 + 399 + 50.5 = 500.
    EXPECT_EQ (overlay.getCardBounds(), juce::Rectangle<float> (116.0f, 50.5f, 628.0f, 399.0f));
    EXPECT_EQ (overlay.getTextView().getBounds(), juce::Rectangle<int> (142, 206, 576, 168));
    EXPECT_EQ (overlay.getCloseKey().getY(), 389.0f);
    // The licenses key shares its top, 389, with the close key.
    EXPECT_EQ (overlay.getLicensesKey(), juce::Rectangle<float> (414.0f, 389.0f, 126.0f, 36.0f));

    for (const int width : {860, 430})
    {
        EditorRig rig (width, width * 500 / 860);
        rig.editor->getAboutOverlay().setVisible (true);
        const auto image = rig.snapshot();
        const float s = rig.editor->getScale();

        // Inside the card's left edge is the lit card body; just outside, the dimmed panel and shadow.
        const int y = (int) (200 * s);
        // The card's left edge is at 116. ceil keeps the inside sample right of that edge after
        // scaling, and 112 lands just left of it.
        const auto inside = image.getPixelAt ((int) std::ceil (118 * s), y);
        const auto outside = image.getPixelAt ((int) (112 * s), y);
        EXPECT_GT (brightness (inside), brightness (outside) + 15) << width;
        // The point at design (40, 250) lies outside the card, where the dimmed panel must stay
        // below brightness 20.
        EXPECT_LT (brightness (image.getPixelAt ((int) (40 * s), (int) (250 * s))), 20.0f) << width;
    }
}

TEST (EditorRender, TrackDisplayShowsUserLabelHostShortFormOrNumber)
{
    auto displayOf = [] (EditorRig& rig)
    {
        const auto image = rig.snapshot();
        // trackDisplay is clipped in design coordinates without scaling; every rig in this test
        // uses the default 860 x 500 size.
        return image.getClippedImage (PanelPainter::trackDisplay.toNearestInt());
    };
    auto same = [] (const juce::Image& a, const juce::Image& b)
    {
        // Compares over a's dimensions; both images come from the same clip rectangle.
        for (int y = 0; y < a.getHeight(); ++y)
            for (int x = 0; x < a.getWidth(); ++x)
                if (a.getPixelAt (x, y) != b.getPixelAt (x, y))
                    return false;
        return true;
    };

    // The option is a shared global reference, so it is saved here and restored at the end. Only
    // EXPECT checks follow, so the restore always runs.
    auto& force = TslRuntimeOptions::forceInstanceNumberCache();
    const bool savedForce = force;
    force = false;

    juce::AudioProcessor::TrackProperties vocals;
    vocals.name = juce::String ("Vocals");

    EditorRig userLabel, hostName, blank;
    userLabel.processor.setUserTrackName ("VCLS");
    hostName.processor.updateTrackProperties (vocals);
    // The host name Vocals renders exactly like the user label VCLS.
    EXPECT_TRUE (same (displayOf (userLabel), displayOf (hostName)));
    // Without any name the display shows something different.
    EXPECT_FALSE (same (displayOf (hostName), displayOf (blank)));

    // With the force option the host name gives way to the instance number.
    force = true;
    EditorRig numberLabel;
    // The label is set to the host-named rig's own instance number, so matching it shows that rig
    // now displays its number.
    numberLabel.processor.setUserTrackName (juce::String (hostName.processor.getInstanceNumber()));
    EXPECT_TRUE (same (displayOf (hostName), displayOf (numberLabel)));
    // Once forced, the host-named rig no longer matches the short form.
    EXPECT_FALSE (same (displayOf (hostName), displayOf (userLabel)));

    // A user label always wins.
    EXPECT_TRUE (same (displayOf (userLabel),
                       [&]
                       {
                           EditorRig forcedWithLabel;
                           // The lowercase label renders identically to VCLS.
                           forcedWithLabel.processor.setUserTrackName ("vcls");
                           return displayOf (forcedWithLabel);
                       }()));

    // Restores the global so later tests see its original value.
    force = savedForce;
}

TEST (EditorRender, AboutWordmarkClearsTheTaglineAtEverySize)
{
    AboutOverlay overlay; // alone, in design units, scaled as the editor scales it
    // The overlay is sized to the 860 x 500 design, and each inkBox scale then maps that design
    // onto the image.
    overlay.setBounds (0, 0, 860, 500);

    /** Device pixels drawn (alpha above a faint antialiasing fringe) by one heading part alone. */
    const auto inkBox = [&overlay] (int width, int height, void (AboutOverlay::*paintPart) (juce::Graphics&) const)
    {
        // The ARGB image starts cleared, so any alpha above 24 came from the painted part.
        juce::Image image (juce::Image::ARGB, width, height, true);
        {
            juce::Graphics g (image);
            // The scale is the smaller ratio to the design. For 160 x 93 it is min(0.186, 0.186);
            // for 1720 x 1000 it is 2.
            g.addTransform (juce::AffineTransform::scale (juce::jmin (width / 860.0f, height / 500.0f)));
            (overlay.*paintPart) (g);
        }
        juce::Rectangle<int> box;
        // Grows a bounding box over every pixel whose alpha is above 24.
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x)
                if (image.getPixelAt (x, y).getAlpha() > 24)
                    box = box.isEmpty() ? juce::Rectangle<int> (x, y, 1, 1)
                                        : box.getUnion (juce::Rectangle<int> (x, y, 1, 1));
        return box;
    };

    // Sizes run from about a fifth of the design, through the design size, to double it.
    for (const auto& [width, height] : {std::pair{160, 93}, std::pair{860, 500}, std::pair{1720, 1000}})
    {
        const auto wordmark = inkBox (width, height, &AboutOverlay::paintWordmark);
        const auto tagline = inkBox (width, height, &AboutOverlay::paintTagline);
        const auto sizeName = juce::String (width) + "x" + juce::String (height) + " wordmark " + wordmark.toString() +
                              " tagline " + tagline.toString();
        // Both boxes must be non-empty before comparing edges, since an empty box would make the
        // edge test meaningless.
        ASSERT_FALSE (wordmark.isEmpty()) << sizeName;
        ASSERT_FALSE (tagline.isEmpty()) << sizeName;
        EXPECT_LT (wordmark.getBottom(), tagline.getY()) << sizeName; // at least one clear row between them
    }
}
