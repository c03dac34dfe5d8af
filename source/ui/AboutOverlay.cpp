/*
 * A modal about card drawn over the editor: a scrim, a centred fixed-size card with wordmark and
 * tagline, a read-only scrolling text view, a close button, a force-instance-number check box and
 * three footer keys. All geometry comes from the box getters, so paint, mouseMove and mouseDown
 * agree on where each control is. Clicks toggle and store the shared runtime option, write out or
 * open bundled files, or hide the overlay. Escape also hides it, and becoming visible takes
 * keyboard focus so that Escape reaches keyPressed.
 */
#include "ui/AboutOverlay.h"

#include "services/ManualHelper.h"
#include "services/TslRuntimeOptions.h"
#include "ui/Palette.h"
#include "ui/TslLookAndFeel.h"

#include <TessalyResources.h>

namespace
{
const juce::String productVersion{"1.1.6"};
const juce::String websiteAddress{"https://tessaly.invalid"};
// The separator between text blocks is exactly the wrap width, so it fills one line of the text
// view without wrapping.
const juce::String rule = juce::String::repeatedString ("-", 51);

namespace Card = Palette::About;

juce::String aboutBlocks()
{
    // Hard-wrapped to 51 columns, the width of the text view in JetBrains Mono at 11 points.
    const juce::StringArray blocks{
        "Developed by the Tessaly team\n"
        "Example Town, Nowhere Land\n"
        "\n"
        "(c) 2026 Tessaly. All rights reserved.",

        "AI-driven voice processing for live and studio use.\n"
        "Zero-latency output suitable for live monitoring.",

        "THIRD-PARTY SOFTWARE\n"
        "\n"
        "This product includes the third-party components\n"
        "listed below. Their full licence texts are in\n"
        "NOTICES.txt; the LICENSES key below opens it.\n"
        "\n"
        "KissFFT (c) 2003-2022 Mark Borgerding\n"
        "  BSD 3-Clause License\n"
        "Steinberg VST3 SDK (c) 2021 Steinberg Media\n"
        "  Technologies GmbH\n"
        "  BSD 3-Clause License / GNU GPL v3\n"
        "LV2 headers (c) 2006-2012 Steve Harris,\n"
        "  David Robillard\n"
        "  ISC License\n"
        "DM Sans (c) 2014 The DM Sans Project Authors\n"
        "  SIL Open Font License 1.1\n"
        "Oswald (c) 2016 The Oswald Project Authors\n"
        "  SIL Open Font License 1.1\n"
        "JetBrains Mono (c) 2020 The JetBrains Mono\n"
        "  Project Authors\n"
        "  SIL Open Font License 1.1\n"
        "DSEG14 Classic (c) 2017-2020 keshikan\n"
        "  SIL Open Font License 1.1\n"
        "JUCE 7.0.5 (c) 2015-2023 Raw Material Software\n"
        "  Limited\n"
        "  GNU General Public License v3\n"
        "\n"
        "VST is a registered trademark of Steinberg Media\n"
        "Technologies GmbH.",

        "DISCLAIMER\n"
        "\n"
        "THIS SOFTWARE IS PROVIDED \"AS IS\", WITHOUT\n"
        "WARRANTY OF ANY KIND, EXPRESS OR IMPLIED. IN NO\n"
        "EVENT SHALL THE AUTHOR BE LIABLE FOR ANY CLAIM,\n"
        "DAMAGES OR OTHER LIABILITY ARISING FROM, OUT OF OR\n"
        "IN CONNECTION WITH THE SOFTWARE OR ITS USE.",

        "Contact:\n"
        "support@tessaly.invalid\n"
        "https://tessaly.invalid",
    };

    // Each pair of blocks is separated by a blank line, the rule and another blank line.
    return blocks.joinIntoString ("\n\n" + rule + "\n\n");
}

juce::Colour alpha (float a)
{
    // Maps an opacity in 0..1 to black at that alpha. Rounding and the clamp turn out-of-range
    // inputs into 0 or 255.
    return juce::Colours::black.withAlpha ((juce::uint8) juce::jlimit (0, 255, juce::roundToInt (a * 255.0f)));
}
} // namespace

AboutOverlay::AboutOverlay()
{
    setWantsKeyboardFocus (true);
    // The overlay takes clicks itself, and so does its text view, so the view can still be
    // scrolled and selected while the overlay handles every other click.
    setInterceptsMouseClicks (true, true);
    // Declared non-opaque so that the framework paints whatever lies behind the overlay first; the
    // scrim and the card's shadows are drawn on top of it.
    setOpaque (false);

    textView.setMultiLine (true, true);
    textView.setReadOnly (true);
    textView.setCaretVisible (false);
    textView.setScrollbarsShown (true);
    textView.setLineSpacing (1.6f);
    textView.setFont (TslLookAndFeel::cssMono (400));
    textView.setColour (juce::TextEditor::backgroundColourId, juce::Colour (Card::textBackground));
    textView.setColour (juce::TextEditor::textColourId, juce::Colour (Card::text));
    textView.setColour (juce::TextEditor::outlineColourId, juce::Colour (Card::textOutline));
    textView.setColour (juce::TextEditor::focusedOutlineColourId, juce::Colour (Card::textOutline));
    textView.setColour (juce::TextEditor::highlightColourId, juce::Colour (Card::textHighlight));
    // The text is set once here and stays fixed for the overlay's lifetime.
    textView.setText (getAboutText(), juce::dontSendNotification);
    addAndMakeVisible (textView);
}

AboutOverlay::~AboutOverlay() = default;

juce::String AboutOverlay::getAboutText()
{
    return "Version " + productVersion + "\n" + aboutBlocks() + "\n";
}

juce::Rectangle<float> AboutOverlay::getCardBounds() const noexcept
{
    // The card is centred at a fixed size. If the overlay is smaller than the card, the origin
    // goes negative and the card overhangs both sides equally.
    return {((float) getWidth() - cardWidth) / 2.0f, ((float) getHeight() - cardHeight) / 2.0f, cardWidth, cardHeight};
}

void AboutOverlay::paint (juce::Graphics& g)
{
    const auto card = getCardBounds();
    const float px = card.getX(), py = card.getY();

    g.fillAll (juce::Colour (Card::scrim));

    // Draws four widening shadow rings with spreads 4, 10, 16 and 22 and alphas 0.16, 0.125, 0.09
    // and 0.055. Each ring is shifted down by 0.6 of its spread, and its corner radius grows by
    // half the spread, so the shadow falls mostly below the card.
    for (int i = 0; i < 4; ++i)
    {
        const float d = 4.0f + 6.0f * (float) i;
        g.setColour (alpha (0.16f - 0.035f * (float) i));
        g.fillRoundedRectangle (card.expanded (d).translated (0.0f, 0.6f * d), 12.0f + d / 2.0f);
    }

    // A vertical gradient over the card's height, with an extra stop at 55 percent.
    juce::ColourGradient body (juce::Colour (Card::cardTop), px, py, juce::Colour (Card::cardBottom), px,
                               py + cardHeight, false);
    body.addColour (0.55, juce::Colour (Card::cardMid));
    g.setGradientFill (body);
    g.fillRoundedRectangle (card, 12.0f);

    // A radial glow centred near the top-left. Its radius is the distance to the bottom-right
    // corner, so it fades out exactly at the farthest corner.
    const juce::Point<float> glowCentre (px + 0.22f * cardWidth, py + 0.12f * cardHeight);
    const juce::Point<float> rim (px + cardWidth, py + cardHeight);
    g.setGradientFill (
        juce::ColourGradient (juce::Colour (Card::cardGlow), glowCentre, juce::Colour (Card::cardGlowEnd),
                              glowCentre + juce::Point<float> (glowCentre.getDistanceFrom (rim), 0.0f), true));
    g.fillRoundedRectangle (card, 12.0f);

    g.setColour (juce::Colour (Card::cardHighlight));
    // A one-unit highlight line just under the card's top. Casting py to int snaps it to a whole
    // pixel row, so it stays crisp instead of blurring across two rows.
    g.fillRect (juce::Rectangle<float> (px + 10.0f, (float) (int) py + 1.0f, 608.0f, 1.0f));

    g.setColour (juce::Colour (Card::cardRim));
    // The rectangle is reduced by half the 1.5 stroke width, so the rim stays inside the filled
    // card's edge.
    g.drawRoundedRectangle (card.reduced (0.75f), 12.0f, 1.5f);

    paintWordmark (g);
    paintTagline (g);

    const auto closeBox = getCloseBox();
    g.setGradientFill (juce::ColourGradient::vertical (juce::Colour (Card::closeTop), closeBox.getY(),
                                                       juce::Colour (Card::closeBottom), closeBox.getBottom()));
    g.fillEllipse (closeBox);
    g.setColour (juce::Colour (Card::closeRim));
    g.drawEllipse (closeBox, 1.0f);
    g.setColour (juce::Colour (Palette::engraving));
    g.setFont (TslLookAndFeel::cssDmSans (13.0f, 400, 0.0f));
    g.drawText (juce::String (juce::CharPointer_UTF8 ("\xc3\x97")), closeBox, juce::Justification::centred, false);

    // The shared process-wide flag is read on every paint, so the tick follows whichever instance
    // last toggled it, as of this overlay's next repaint.
    const bool force = TslRuntimeOptions::forceInstanceNumberCache();
    g.setColour (juce::Colour (Card::ink));
    g.setFont (TslLookAndFeel::cssDmSans (12.0f, 400, 0.0f));
    g.drawText ("Force instance # (instead of name)", getForceLabelBox(), juce::Justification::centredRight, true);

    const auto box = getForceCheckBox();
    g.setColour (juce::Colour (Card::checkFace));
    g.fillRoundedRectangle (box, 3.0f);
    g.setColour (juce::Colour (Card::checkInnerShadow));
    g.fillRect (juce::Rectangle<float> (box.getX() + 2.0f, (float) (int) box.getY() + 1.0f, 13.0f, 1.0f));
    g.setColour (juce::Colour (Card::checkRim));
    g.drawRoundedRectangle (box, 3.0f, 1.0f);

    // The tick is stroked twice, a wide glow under a narrow line, with points placed relative to
    // the box's top-left corner.
    if (force)
    {
        juce::Path tick;
        tick.startNewSubPath (box.getX() + 4.0f, box.getY() + 9.0f);
        tick.lineTo (box.getX() + 7.5f, box.getY() + 12.5f);
        tick.lineTo (box.getX() + 13.0f, box.getY() + 4.5f);
        g.setColour (juce::Colour (Card::tickGlow));
        g.strokePath (tick, juce::PathStrokeType (3.2f, juce::PathStrokeType::curved, juce::PathStrokeType::rounded));
        g.setColour (juce::Colour (Card::tick));
        g.strokePath (tick, juce::PathStrokeType (1.8f, juce::PathStrokeType::curved, juce::PathStrokeType::rounded));
    }

    drawFooterKey (g, getCloseKey(), "CLOSE", closeHovered);
    drawFooterKey (g, getManualKey(), "MANUAL", manualHovered);
    drawFooterKey (g, getLicensesKey(), "LICENSES", noticesHovered);
}

juce::Rectangle<float> AboutOverlay::getWordmarkBox() const noexcept
{
    // As tall as Oswald's whole line: its ascent and descent reach far beyond the capitals, and a box
    // of cap height let the descender of "y" run into the tagline.
    return relative (26, 14, 300, std::ceil (TslLookAndFeel::cssOswald (25.0f, true, 0.06f).getHeight()));
}

juce::Rectangle<float> AboutOverlay::getTaglineBox() const noexcept
{
    // At the smallest window glyphs land on whole pixels; 8 units keep a clear pixel row between the two.
    return getWordmarkBox().withY (getWordmarkBox().getBottom() + 8.0f).withHeight (12.0f);
}

void AboutOverlay::paintWordmark (juce::Graphics& g) const
{
    juce::AttributedString wordmark;
    wordmark.setJustification (juce::Justification::topLeft);
    wordmark.setWordWrap (juce::AttributedString::byWord);
    const juce::Colour ink (Card::ink);
    wordmark.append ("Tessaly ", TslLookAndFeel::cssOswald (25.0f, false, 0.03f), ink);
    wordmark.append ("ZEVA", TslLookAndFeel::cssOswald (25.0f, true, 0.06f), ink);
    wordmark.draw (g, getWordmarkBox());
}

void AboutOverlay::paintTagline (juce::Graphics& g) const
{
    g.setColour (juce::Colour (Card::taglineInk));
    g.setFont (TslLookAndFeel::cssDmSans (9.0f, 600, 0.28f));
    g.drawText (juce::String (juce::CharPointer_UTF8 ("AI \xc2\xb7 VOICE \xc2\xb7 PROCESSOR")), getTaglineBox(),
                juce::Justification::centredLeft, true);
}

void AboutOverlay::drawFooterKey (juce::Graphics& g, juce::Rectangle<float> key, const juce::String& label,
                                  bool hovered)
{
    // Without a look-and-feel, a footer key is drawn as its label alone, with no panel or key cap.
    if (lookAndFeel != nullptr)
    {
        lookAndFeel->drawChassisPanel (g, key, 4.0f);
        // The cap is inset by 4 inside the panel, and the label uses the same inset so that it is
        // centred on the cap.
        lookAndFeel->drawKeyCap (g, key.reduced (4.0f), false, hovered);
    }

    g.setColour (juce::Colour (Palette::engraving));
    g.setFont (TslLookAndFeel::cssDmSans (10.5f, 700, 0.22f));
    g.drawText (label, key.reduced (4.0f), juce::Justification::centred, true);
}

void AboutOverlay::resized()
{
    const auto r = getTextViewBounds();
    // The position is rounded to whole pixels and the size truncated, because component bounds are
    // integers.
    textView.setBounds (juce::roundToInt (r.getX()), juce::roundToInt (r.getY()), (int) r.getWidth(),
                        (int) r.getHeight());
}

void AboutOverlay::mouseMove (const juce::MouseEvent& e)
{
    const auto p = e.position;
    const bool close = getCloseKey().contains (p), manual = getManualKey().contains (p),
               notices = getLicensesKey().contains (p);

    // Repaints only when some hover state actually changes, not on every mouse move.
    if (close != closeHovered || manual != manualHovered || notices != noticesHovered)
    {
        closeHovered = close;
        manualHovered = manual;
        noticesHovered = notices;
        repaint();
    }
}

void AboutOverlay::mouseDown (const juce::MouseEvent& e)
{
    const auto p = e.position;

    // The order of tests matters. The check-box area comes first, and the last branch hides the
    // overlay on any click outside the card, so a click inside the card that hits nothing does
    // nothing.
    if (getForceClickArea().contains (p))
    {
        auto& force = TslRuntimeOptions::forceInstanceNumberCache();
        force = !force;
        // Uses the same key and values as setForceInstanceNumber, which is bypassed here because
        // the cache has already been toggled in place.
        TslRuntimeOptions::writeOption ("forceInstanceNo", force ? "1" : "0");
        repaint();
    }
    else if (getManualKey().contains (p))
    {
        // The manual is opened from the user manual folder after ensureUserCopy runs. If the file
        // is still not there, openFileOrWebsite opens the website instead.
        ManualHelper::ensureUserCopy (true);
        openFileOrWebsite (ManualHelper::getUserManualDir().getChildFile ("Manual.html"));
    }
    else if (getLicensesKey().contains (p))
    {
        const auto dir = ManualHelper::getUserManualDir();
        const auto notices = dir.getChildFile ("NOTICES.txt");
        // The notices file is rewritten from the embedded resource on every click, so it matches
        // the bundled text. If no file exists after the write, the website opens instead.
        dir.createDirectory();
        notices.replaceWithData (TessalyResources::notices_txt, (size_t) TessalyResources::notices_txtSize);
        openFileOrWebsite (notices);
    }
    else if (getCloseBox().contains (p) || getCloseKey().contains (p) || !getCardBounds().contains (p))
    {
        setVisible (false);
    }
}

bool AboutOverlay::keyPressed (const juce::KeyPress& key)
{
    const auto mods = key.getModifiers();

    // Handles plain Escape only. With any modifier held, false is returned so that other handlers
    // can use the key.
    if (key.getKeyCode() == juce::KeyPress::escapeKey &&
        !(mods.isShiftDown() || mods.isCtrlDown() || mods.isAltDown() || mods.isCommandDown()))
    {
        setVisible (false);
        return true;
    }

    return false;
}

void AboutOverlay::visibilityChanged()
{
    // Focus is needed for keyPressed to see Escape, and the constructor's setWantsKeyboardFocus
    // allows this component to take it.
    if (isVisible())
        grabKeyboardFocus();
}

void AboutOverlay::openFileOrWebsite (const juce::File& file)
{
    // An installed opener replaces both launch paths. It is given either the file's full path or,
    // when the file is missing, the website address.
    if (opener != nullptr)
    {
        opener (file.existsAsFile() ? file.getFullPathName() : websiteAddress);
        return;
    }

    if (file.existsAsFile())
        file.startAsProcess();
    else
        juce::URL (websiteAddress).launchInDefaultBrowser();
}
