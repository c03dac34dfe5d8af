#pragma once

#include <juce_core/juce_core.h>

/** Every colour of the editor as an 0xAARRGGBB word, named by the part it paints.

    Words rather than juce::Colour objects so they can sit in constexpr tables and gradient stop lists;
    wrap them in juce::Colour where they are drawn. A few values recur under different names on purpose:
    each name is a place in the design that may be retuned on its own. */
namespace Palette
{
//==================================================================================================
// Core hues

inline constexpr juce::uint32 chassisTop = 0xff38322b;
inline constexpr juce::uint32 chassisMid = 0xff2a2520;
inline constexpr juce::uint32 chassisBottom = 0xff1a1612;
inline constexpr juce::uint32 panelInk = 0xff0c0a08;
inline constexpr juce::uint32 textBright = 0xffe6dfca;
inline constexpr juce::uint32 engraving = 0xffc8bb98; ///< cream legend and caption ink
inline constexpr juce::uint32 captionInk = 0xff8a7e60;
inline constexpr juce::uint32 phosphor = 0xff8de07a;
inline constexpr juce::uint32 phosphorDeep = 0xff2c5827;
inline constexpr juce::uint32 amber = 0xffd8a345;
inline constexpr juce::uint32 amberBright = 0xfff3c668;
inline constexpr juce::uint32 amberDeep = 0xff2a1a08;

//==================================================================================================
// Look-and-feel parts

namespace Chassis
{
inline constexpr juce::uint32 highlight = 0x1effffff, shadow = 0x59000000;
} // namespace Chassis

namespace Key
{
inline constexpr juce::uint32 downTop = 0xff1a1612, downMid = 0xff100c08, downBottom = 0xff0a0807;
inline constexpr juce::uint32 downRim = 0xbf000000, downInset = 0x4d000000;
inline constexpr juce::uint32 upTop = 0xff2a241d, upMid = 0xff1a1612, upBottom = 0xff100c08;
inline constexpr juce::uint32 upHighlight = 0x26ffffff, upShadow = 0x80000000, upRim = 0x99000000;
/** Legend of a selected or switched-on key, and of a lockable key that is locked and off. */
inline constexpr juce::uint32 legendLit = 0xffd4ffba, legendLocked = 0xff6a6147;
} // namespace Key

namespace Led
{
inline constexpr juce::uint32 litCore = 0xffd4ffba, litInner = 0xff7fd05a, litOuter = 0xff2c6020, litEdge = 0xff0a1605;
inline constexpr juce::uint32 litRim = 0x80ffffff;
inline constexpr juce::uint32 darkCore = 0xff4a4035, darkEdge = 0xff1a1410, darkRim = 0xcc000000;
} // namespace Led

namespace Window
{
inline constexpr juce::uint32 top = 0xff060504, bottom = 0xff100d0a, rim = 0xff2a241d, innerShadow = 0xd9000000;
} // namespace Window

namespace Fader
{
inline constexpr juce::uint32 slotEdge = 0xff100d0a, slotDeep = 0xff050403, slotRim = 0x80000000,
                              slotHighlight = 0x14ffffff;
inline constexpr juce::uint32 trackDeep = 0xff020201, trackMid = 0xff0a0807, trackRim = 0x99000000,
                              trackHighlight = 0x0affffff;
inline constexpr juce::uint32 tickMajor = 0xf2f5eeda, tickMinor = 0x99e8e1cd;
inline constexpr juce::uint32 capShadow = 0xb3000000, capRim = 0xb30f0c08;
/** Cap bodies, top to bottom (stops at 0, 0.22, 0.5, 0.78 and 1). */
inline constexpr juce::uint32 ivoryCap[] = {0x9ffffcee, 0x52e1dabe, 0x73f8f2de, 0x4eaaa087, 0x8ce8dec4};
inline constexpr juce::uint32 amberCap[] = {0xb3ffe496, 0x61be9650, 0x8cf8d480, 0x569b7a37, 0x99e8c46c};
inline constexpr juce::uint32 capShineTop = 0xd9ffffff, capShineEnd = 0x00ffffff;
inline constexpr juce::uint32 capGrip = 0x8c000000, capLeftLight = 0x66ffffff, capRightShade = 0x4d000000;
inline constexpr juce::uint32 index = 0xff5fa57a, indexGlow = 0x808de07a;
} // namespace Fader

namespace Scrollbar
{
inline constexpr juce::uint32 thumbTop = 0xff8de07a, thumbBottom = 0xff5fa54a, thumbRim = 0x668de07a;
} // namespace Scrollbar

namespace Button
{
inline constexpr juce::uint32 plainFill = 0x14ffffff, plainFillOver = 0x26ffffff, plainFillDown = 0x30ffffff,
                              plainRim = 0x1effffff;
/** The panel style's fill is white at a per-state alpha; the destructive fill is this rust at one. */
inline constexpr juce::uint32 panelRim = 0x59e8e1cd, panelHighlight = 0x14ffffff;
inline constexpr juce::uint32 destructiveFill = 0xffb44632, destructiveRim = 0x8ce26a54;
} // namespace Button

//==================================================================================================
// Panel painted by the editor

namespace Background
{
inline constexpr juce::uint32 centre = 0xff2a2620, mid = 0xff14110d, edge = 0xff0a0805;
inline constexpr juce::uint32 glow = 0x2e504637, glowEnd = 0x00504637;
inline constexpr juce::uint32 rim = 0x14fffae6;
/** Light grain specks (drawn at random small alphas). */
inline constexpr juce::uint32 grainSpeck = 0xfffff7d9;
} // namespace Background

namespace LogoPlate
{
/** Brass gradient, top to bottom (stops at 0, 0.18, 0.45, 0.62, 0.85 and 1). */
inline constexpr juce::uint32 brass[] = {0xffeadeba, 0xffd9cca0, 0xffc4b487, 0xffb6a274, 0xff998463, 0xff8a7848};
inline constexpr juce::uint32 brushLight = 0x16ffffff, brushDark = 0x10000000;
inline constexpr juce::uint32 topEdge = 0xccffffff, topEdgeInner = 0x55ffffff, bottomEdge = 0x80000000,
                              bottomEdgeInner = 0x40000000, leftEdge = 0x66ffffff, rightEdge = 0x66000000;
inline constexpr juce::uint32 rim = 0x99000000;
inline constexpr juce::uint32 wordmarkEmboss = 0x73fff0c8, wordmarkInk = 0xff3a3225;
inline constexpr juce::uint32 taglineInk = 0xff5a4e38, hintInk = 0xff6d5f42;
} // namespace LogoPlate

namespace TrackDisplay
{
inline constexpr juce::uint32 face = 0xff080706, rim = 0xb3000000, topShadow = 0x66000000, bottomHighlight = 0x14ffffff;
inline constexpr juce::uint32 unlitCells = 0x148de07a, textGlow = 0x4d8de07a;
inline constexpr juce::uint32 glassTop = 0x0fffffff, glassEnd = 0x00ffffff;
} // namespace TrackDisplay

namespace StatusRow
{
inline constexpr juce::uint32 versionInk = 0xff6a6147;
} // namespace StatusRow

namespace FaderBay
{
inline constexpr juce::uint32 top = 0xff050403, mid = 0xff14110d, bottom = 0xff060504;
inline constexpr juce::uint32 rim = 0x99000000, highlight = 0x0fffffff;
} // namespace FaderBay

namespace Meter
{
inline constexpr juce::uint32 face = 0xff0a0907, rim = 0x80000000, topShadow = 0xa6000000;
inline constexpr juce::uint32 unlitSegment = 0x0affffff;
/** Lit segments: edge and centre of the gradient across, and the glow around. */
inline constexpr juce::uint32 greenEdge = 0xff2a8c28, greenCentre = 0xff4ec04a, greenGlow = 0x8c4ec04a;
inline constexpr juce::uint32 amberEdge = 0xffb89028, amberCentre = 0xffe8c040, amberGlow = 0x8ce8c040;
inline constexpr juce::uint32 redEdge = 0xffb03020, redCentre = 0xffe84838, redGlow = 0x99e84838;
} // namespace Meter

namespace UnsupportedRate
{
inline constexpr juce::uint32 dim = 0x99000000, panel = 0xee2a0a0a, rim = 0xffff4444;
inline constexpr juce::uint32 title = 0xffff8888, text = 0xffe8d8d8;
} // namespace UnsupportedRate

//==================================================================================================
// Widgets

namespace LockStrip
{
inline constexpr juce::uint32 lockedMid = 0xffc89538, lockedBottom = 0xff8a6420;
inline constexpr juce::uint32 lockedHighlight = 0x99ffebb4, lockedShadow = 0x7f3c280a;
inline constexpr juce::uint32 armedTop = 0xff1a1612, armedBottom = 0xff0e0b08, armedRim = 0x80000000;
/** Padlock and word while armed; while locked they take amberDeep and amberBright. */
inline constexpr juce::uint32 armedInk = 0xff5a5240, armedKeyhole = 0xff1a1612;
} // namespace LockStrip

/** Key colours used when a widget has no look and feel to draw its plate. */
namespace PlainKey
{
inline constexpr juce::uint32 face = 0xff2a241d, faceDown = 0xff1a1612;
} // namespace PlainKey

namespace ValueField
{
inline constexpr juce::uint32 background = 0xff1a2018, text = 0xffd2e4a8;
} // namespace ValueField

namespace TrackNameField
{
inline constexpr juce::uint32 background = 0xff080706, text = 0xff8de07a;
} // namespace TrackNameField

namespace About
{
inline constexpr juce::uint32 scrim = 0xe1080604;
inline constexpr juce::uint32 cardTop = 0xff38322b, cardMid = 0xff2a2520, cardBottom = 0xff201b15;
inline constexpr juce::uint32 cardGlow = 0x29504637, cardGlowEnd = 0x00504637;
inline constexpr juce::uint32 cardHighlight = 0x1effffff, cardRim = 0x12fffae6;
inline constexpr juce::uint32 ink = 0xffe8e2d2, taglineInk = 0xffb4a87e;
inline constexpr juce::uint32 closeTop = 0xff4a4335, closeBottom = 0xff38322b, closeRim = 0x80000000;
inline constexpr juce::uint32 checkFace = 0xff14110c, checkInnerShadow = 0xb3000000, checkRim = 0x66e8e1cd;
inline constexpr juce::uint32 tickGlow = 0x668de07a, tick = 0xff8de07a;
inline constexpr juce::uint32 textBackground = 0xff0b0a07, text = 0xffd6d0bf, textOutline = 0xb3000000,
                              textHighlight = 0x402e2820;
} // namespace About
} // namespace Palette
