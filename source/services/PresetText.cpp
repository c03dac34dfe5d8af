/*
 * Converts preset values to and from the key=value text of a preset file. composePresetText writes
 * fixed comment lines, a version line and six values with set decimal places. parsePresetText
 * starts from the defaults, strips comments, and reads each known key's number through readNumber,
 * which limits it to plus or minus one million.
 */
#include "services/PresetText.h"

#include "plugin/NumberText.h"

#include <cmath>

namespace tsl_presets
{
namespace
{
/** Numeric value of a preset value text; unreadable or non-finite text reads as 0. */
float readNumber (const juce::String& text)
{
    const double v = tslLeadingDouble (text);
    if (!std::isfinite (v))
        return 0.0f;
    // Keeps the integer conversions below defined; the parameters clamp to their ranges anyway.
    return (float) juce::jlimit (-1.0e6, 1.0e6, v);
}

} // namespace

juce::String composePresetText (const PresetValues& values)
{
    juce::String text;
    text << juce::String (
                juce::CharPointer_UTF8 ("# Tessaly Preset \xe2\x80\x94 editierbar, der Dateiname ist der Preset-Name."))
         << "\n"
         << "# engine_type: 0=LOW-CPU 1=HIGH-CPU | latency_mode: 0=ZERO 1=LOW | strength: 0-100\n"
         << "# smooth_mul + dereverb_amount + balance: weitere Parameter (teils GUI-los)\n"
         << "version=3\n"
         << "engine_type=" << values.engine << "\n"
         << "latency_mode=" << values.latency << "\n"
         << "strength=" << tslFixedText (values.strength, 1) << "\n"
         << "balance=" << tslGeneralText (values.balance) << "\n"
         << "smooth_mul=" << tslFixedText (values.smooth, 2) << "\n"
         << "dereverb_amount=" << tslFixedText (values.dereverb, 1) << "\n";
    return text;
}

bool parsePresetText (const juce::String& text, PresetValues& values)
{
    values = PresetValues();
    bool found = false;

    juce::StringArray lines;
    lines.addLines (text);
    for (auto line : lines)
    {
        // Everything from the first "#" on is dropped, so "strength=40 # quiet" reads as 40.
        line = line.upToFirstOccurrenceOf ("#", false, false).trim();
        if (line.isEmpty() || !line.containsChar ('='))
            continue;

        const auto key = line.upToFirstOccurrenceOf ("=", false, false).trim().toLowerCase();
        // Key and value are split at the first "=", and decimal commas become points, so "strength
        // = 12,5" reads as 12.5; engine and latency values are then truncated toward zero, so 1.9
        // selects 1.
        const float v = readNumber (line.fromFirstOccurrenceOf ("=", false, false).trim().replaceCharacter (',', '.'));

        if (key == "engine_type")
            values.engine = (int) v;
        else if (key == "latency_mode")
            values.latency = (int) v;
        else if (key == "strength")
            values.strength = v;
        else if (key == "smooth_mul")
            values.smooth = v;
        else if (key == "dereverb_amount")
            values.dereverb = v;
        else if (key == "balance")
            values.balance = v;
        else
            continue;
        // Only the six known keys reach this line, so "version" and any other unknown key leave
        // found unchanged; a later line with the same key overwrites the earlier value.
        found = true;
    }
    return found;
}

} // namespace tsl_presets
