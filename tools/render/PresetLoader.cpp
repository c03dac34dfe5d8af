#include "PresetLoader.h"

// The preset text format: "key = value" lines, "#" starts a comment, keys are case-insensitive, a decimal
// comma is accepted, unreadable numbers read as 0, and the six values start from the defaults below.
namespace
{
/** Truncates toward zero like a plain int cast, without the undefined behaviour of huge or non-finite values. */
int truncateToInt (float v)
{
    return std::isfinite (v) ? (int) juce::jlimit (-1.0e6f, 1.0e6f, v) : 0;
}
} // namespace

bool applyPresetFile (TessalyProAudioProcessor& processor, const juce::File& file, bool& noKnownKey,
                      juce::String& error)
{
    noKnownKey = false;
    if (! file.existsAsFile())
    {
        error = "cannot read preset " + file.getFullPathName();
        return false;
    }

    int engine = 0, latency = 0;
    float strength = 0.0f, smooth = 1.0f, dereverb = 0.0f, balance = 100.0f;
    bool found = false;

    juce::StringArray lines;
    lines.addLines (file.loadFileAsString());

    for (auto line : lines)
    {
        line = line.upToFirstOccurrenceOf ("#", false, false).trim();
        if (line.isEmpty() || ! line.containsChar ('='))
            continue;

        const auto key = line.upToFirstOccurrenceOf ("=", false, false).trim().toLowerCase();
        const auto v = line.fromFirstOccurrenceOf ("=", false, false).trim().replaceCharacter (',', '.').getFloatValue();

        if (key == "engine_type")
            engine = truncateToInt (v);
        else if (key == "latency_mode")
            latency = truncateToInt (v);
        else if (key == "strength")
            strength = v;
        else if (key == "smooth_mul")
            smooth = v;
        else if (key == "dereverb_amount")
            dereverb = v;
        else if (key == "balance")
            balance = v;
        else
            continue;
        found = true;
    }

    if (found)
        processor.applyPresetValues (engine, strength, smooth, dereverb, balance, latency);
    noKnownKey = ! found;
    return true;
}
