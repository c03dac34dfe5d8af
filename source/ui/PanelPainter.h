#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

class TslLookAndFeel;

/** Everything the editor paints itself on its 860 x 500 design canvas: chassis, grain, logo plate,
    track display, status row, captions, fader bay and the meter panel; and, in editor pixels, the
    unsupported-sample-rate notice drawn over the children.

    Stateless apart from the grain image the caller keeps; message thread only.
*/
namespace PanelPainter
{
/** The live values one paint of the panel uses (read once per paint by the editor). */
struct Readings
{
    float meterIn = -60.0f, meterOut = -60.0f, meterVoice = 0.0f;
    float readoutIn = -60.0f, readoutOut = -60.0f, readoutVoice = 0.0f;
    juce::Rectangle<float> strengthFaderBounds, dereverbFaderBounds; ///< design units
    double strengthValue = 0.0, dereverbValue = 0.0;                 ///< fader values (0 ... 100)
    bool valueEditorVisible = false;
    bool trackNameEditorVisible = false;
    bool bypassed = false;
    juce::String trackLabel;
};

/** The version and the texts painted on the panel. */
inline const juce::String versionText{"v1.1.6"};
inline const juce::String wordmarkText{"Tessaly ZEVA"};

/** Paints the panel in design units; `scale` is the editor's design scale. `grain` is rebuilt when it is
    not 860 x 500 and kept by the caller. */
void paintPanel (juce::Graphics&, const TslLookAndFeel&, juce::Image& grain, float scale, const Readings&);

/** One segmented meter: 16 segments over `level` (0 ... 1), a value window and a caption. */
void drawSegmentedMeter (juce::Graphics&, const TslLookAndFeel&, juce::Rectangle<float> area, float level,
                         const juce::String& label, const juce::String& valueText, bool voice);

/** Number of lit segments for a level: round(level * 16), halves away from zero, within 0 ... 16. */
int litSegments (float level) noexcept;

/** The segment rectangles of a meter occupying `area` (index 0 at the bottom), for tests. */
juce::Rectangle<float> segmentBounds (juce::Rectangle<float> area, int index) noexcept;

/** The three meter columns inside the meter panel (IN, OUT, VOICE). */
juce::Rectangle<float> meterColumn (int index) noexcept;

/** The deterministic grain overlay: 860 x 500 ARGB, seeded dots. */
juce::Image makeGrainTexture();

/** Readout text of a fader (STRENGTH, DEREVERB): the 0 ... 100 parameter shown as 0.0 ... 10.0. */
juce::String faderReadoutText (double value);

/** Readout texts of the meters: "-60.0 dB" (one decimal) and "82 %" (rounded percent). */
juce::String levelReadoutText (float decibels);
juce::String voiceReadoutText (float activity);

/** The unsupported-rate notice in editor pixels (width, height) with the logo plate left bright. */
void paintUnsupportedRate (juce::Graphics&, int width, int height, float scale, int sampleRate);

/** Design rectangles of the painted areas that react to the mouse. */
inline const juce::Rectangle<float> logoPlate{14.0f, 14.0f, 352.0f, 54.0f};
inline const juce::Rectangle<float> trackDisplay{421.0f, 29.0f, 100.0f, 41.0f};
} // namespace PanelPainter
