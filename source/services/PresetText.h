#pragma once

#include <juce_core/juce_core.h>

/** The text of a user preset file, apart from any file or processor (see PresetFiles.h). */
namespace tsl_presets
{
/** The six values a preset carries, in plain parameter units. Defaults are what a preset file
    without a given key means. */
struct PresetValues
{
    int engine = 0;
    int latency = 0;
    float strength = 0.0f;
    float smooth = 1.0f;
    float dereverb = 0.0f;
    float balance = 100.0f;
};

/** The ten lines of a preset file (three comment lines, "version=3", six values), each ending in "\n". */
juce::String composePresetText (const PresetValues& values);

/** Reads key = value lines: "#" starts a comment, keys are case-insensitive, a decimal comma is
    accepted, unknown keys are skipped. Returns false (and leaves `values` at the defaults) when no
    known key was found. */
bool parsePresetText (const juce::String& text, PresetValues& values);
} // namespace tsl_presets
