#pragma once

#include <juce_core/juce_core.h>

class TessalyProAudioProcessor;

/** User preset files: hand-editable "*.tslpreset" text files of key=value lines in the presets folder;
    the file name without extension is the preset's name. The editor's preset menu calls these on the
    message thread. */
namespace tsl_presets
{
/** Documents/"Tessaly"/"Presets". Not created here: call ensurePresetsFolder() before using it. */
juce::File getPresetsFolder();

/** Creates the presets folder when missing and returns it. */
juce::File ensurePresetsFolder();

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

/** The "*.tslpreset" files directly inside the presets folder (hidden ones too), sorted by full path
    ignoring case. Empty when the folder is missing. */
juce::Array<juce::File> listUserPresets();

/** The file a save dialog's choice is written to: the same name with the extension ".tslpreset". */
juce::File presetFileFor (const juce::File& chosen);

/** The ten lines of a preset file (three comment lines, "version=3", six values), each ending in "\n". */
juce::String composePresetText (const PresetValues& values);

/** Reads key = value lines: "#" starts a comment, keys are case-insensitive, a decimal comma is
    accepted, unknown keys are skipped. Returns false (and leaves `values` at the defaults) when no
    known key was found. */
bool parsePresetText (const juce::String& text, PresetValues& values);

/** The processor's current six values as a preset would store them. */
PresetValues currentValues (TessalyProAudioProcessor& processor);

/** Writes a preset file through a hidden temporary file in the same folder that replaces the file
    only once it is complete, so a failed or interrupted save leaves an existing preset as it was.
    Returns an empty string on success, otherwise a sentence saying what went wrong. */
juce::String writePresetFile (const juce::File& file, const PresetValues& values);

/** Saves the processor's current values for a save dialog's result. An empty path (dialog cancelled)
    writes nothing and returns {}; otherwise returns the file written (extension fixed), or {} when the
    write failed, with the reason in error (if given). */
juce::File savePreset (TessalyProAudioProcessor& processor, const juce::File& chosen, juce::String* error = nullptr);

/** Loads a preset file into the processor through applyPresetValues. Does nothing and returns false for
    an empty path, a missing file, a folder, anything but a regular file of at most 1 MB, or a file
    without any known key. When the file could not be read, problem (if given) receives why; it is
    left empty for a readable file without known keys. The current factory program index is not changed. */
bool loadPreset (TessalyProAudioProcessor& processor, const juce::File& file, juce::String* problem = nullptr);
} // namespace tsl_presets
