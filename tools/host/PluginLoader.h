#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

/** Loads a plug-in from a bundle path: a ".vst3" bundle through the VST3 format, a ".lv2" bundle folder
    through the LV2 format (whose plug-ins are addressed by URI: the bundle's folder is scanned and the
    plug-in declared in its manifest is taken).
*/
class PluginLoader
{
public:
    PluginLoader();

    /** Returns the instance, or nullptr with a message in error. */
    std::unique_ptr<juce::AudioPluginInstance> load (const juce::File& bundle, double sampleRate, int blockSize,
                                                     juce::String& error);

    /** "VST3" or "LV2" from the bundle's extension; empty for anything else. */
    static juce::String formatNameFor (const juce::File& bundle);

private:
    juce::AudioPluginFormatManager formats;
};

/** The parameter's ID as the plug-in declared it. LV2 identifiers are URIs ending in ":" + ID; VST3 IDs
    are numeric hashes of the ID, which are resolved against the names in knownIds. */
juce::String declaredParameterId (juce::AudioProcessorParameter& param, const juce::StringArray& knownIds);

/** The eight parameter IDs the Tessaly plug-in declares, in host order. */
const juce::StringArray& tessalyParameterIds();
