/*
 * Turns "id=value" text into a host-style automation move on one ranged parameter. The text is
 * split at the first "=", the parameter is found by ID, and the value is converted to the
 * normalised 0..1 range and set inside a change gesture. Numeric text is range-checked as a plain
 * value; other text is tried as a choice name, then as the parameter's own display text. Each
 * failure returns a message and success returns an empty string.
 */
#include "ParameterAssignment.h"

namespace
{
// Only text that strtod consumes to its very end counts, so "37.5" passes while "37.5dB" or "LOW"
// fall through to the text paths.
bool isNumber (const juce::String& text)
{
    const auto t = text.trim();
    if (t.isEmpty())
        return false;
    const auto* start = t.toRawUTF8();
    char* end = nullptr;
    std::strtod (start, &end);
    return end != start && *end == 0;
}
} // namespace

juce::StringArray parameterIds (juce::AudioProcessor& processor)
{
    juce::StringArray ids;
    for (auto* p : processor.getParameters())
        if (auto* withId = dynamic_cast<juce::AudioProcessorParameterWithID*> (p))
            ids.add (withId->getParameterID());
    return ids;
}

juce::String assignParameter (juce::AudioProcessor& processor, const juce::String& assignment)
{
    const auto id = assignment.upToFirstOccurrenceOf ("=", false, false).trim();
    const auto text = assignment.fromFirstOccurrenceOf ("=", false, false).trim();

    // If several ranged parameters shared an ID, the last one found would be used.
    juce::RangedAudioParameter* param = nullptr;
    for (auto* p : processor.getParameters())
        if (auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (p))
            if (ranged->getParameterID() == id)
                param = ranged;

    if (param == nullptr)
        return "unknown parameter \"" + id + "\" (known: " + parameterIds (processor).joinIntoString (", ") + ")";
    if (text.isEmpty())
        return "no value given for " + id;

    float normalised = 0.0f;

    if (isNumber (text))
    {
        const auto plain = (float) text.getDoubleValue();
        const auto& range = param->getNormalisableRange();
        // Out-of-range values are refused rather than clamped: against a 0 .. 100 range, 150
        // returns an error.
        if (plain < range.start || plain > range.end)
            return id + "=" + text + " is outside " + juce::String (range.start) + " .. " + juce::String (range.end);
        normalised = param->convertTo0to1 (plain);
    }
    else if (auto* choice = dynamic_cast<juce::AudioParameterChoice*> (param))
    {
        int index = -1;
        // Matching ignores case, and when two choices match, the later index is kept.
        for (int i = 0; i < choice->choices.size(); ++i)
            if (choice->choices[i].equalsIgnoreCase (text))
                index = i;
        if (index < 0)
            return "\"" + text + "\" is not a choice of " + id + " (" + choice->choices.joinIntoString (", ") + ")";
        normalised = choice->convertTo0to1 ((float) index);
    }
    else
    {
        // Texts the parameter itself displays (such as a named position) are accepted when they read
        // back to themselves; anything else would silently land on an arbitrary value.
        normalised = param->getValueForText (text);
        if (!param->getText (normalised, 64).equalsIgnoreCase (text))
            return "\"" + text + "\" is not a value of " + id;
    }

    // The gesture brackets the change so listeners see one complete automation move.
    param->beginChangeGesture();
    param->setValueNotifyingHost (normalised);
    param->endChangeGesture();
    return {};
}
