#pragma once

#include "services/PresetText.h"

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

/** The "*.tslpreset" files directly inside the presets folder (hidden ones too), sorted by full path
    ignoring case. Empty when the folder is missing. */
juce::Array<juce::File> listUserPresets();

/** The file a save dialog's choice is written to: the same name with the extension ".tslpreset". */
juce::File presetFileFor (const juce::File& chosen);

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
