#pragma once

#include "PluginProcessor.h"

/** Applies a .tslpreset file to the processor, as choosing it in the plug-in's preset menu does.

    Returns false with a message when the file cannot be read; a readable file without any known key
    changes nothing and is reported through noKnownKey.
*/
bool applyPresetFile (TessalyProAudioProcessor& processor, const juce::File& file, bool& noKnownKey,
                      juce::String& error);
