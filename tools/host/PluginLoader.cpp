/*
 * Loads a plug-in instance from a bundle path with JUCE's format manager, which holds the VST3 and
 * LV2 formats registered in the constructor. load chooses the format from the bundle's extension
 * and finds plug-in descriptions: by file for VST3, by the URI the manifest declares for LV2. It
 * then instantiates the first description found. declaredParameterId turns a hosted parameter's
 * format-specific identifier back into the plain ID the plug-in declared, using a list of known
 * IDs to resolve VST3 hashes.
 */
#include "PluginLoader.h"

PluginLoader::PluginLoader()
{
    formats.addFormat (new juce::VST3PluginFormat());
    formats.addFormat (new juce::LV2PluginFormat());
}

juce::String PluginLoader::formatNameFor (const juce::File& bundle)
{
    if (bundle.hasFileExtension ("vst3"))
        return "VST3";
    if (bundle.hasFileExtension ("lv2"))
        return "LV2";
    return {};
}

std::unique_ptr<juce::AudioPluginInstance> PluginLoader::load (const juce::File& bundle, double sampleRate,
                                                               int blockSize, juce::String& error)
{
    // The extension is checked before existence, so a missing file with a wrong extension reports
    // the extension.
    const auto formatName = formatNameFor (bundle);
    if (formatName.isEmpty())
    {
        error = "not a .vst3 or .lv2 bundle: " + bundle.getFullPathName();
        return nullptr;
    }
    if (!bundle.exists())
    {
        error = "no such bundle: " + bundle.getFullPathName();
        return nullptr;
    }

    juce::AudioPluginFormat* format = nullptr;
    // Picks the registered format whose name equals formatName; with duplicates, the last match
    // wins.
    for (auto* f : formats.getFormats())
        if (f->getName() == formatName)
            format = f;
    jassert (format != nullptr);

    juce::OwnedArray<juce::PluginDescription> found;

    if (formatName == "VST3")
    {
        format->findAllTypesForFile (found, bundle.getFullPathName());
    }
    else
    {
        // LV2 plug-ins are found by URI once their bundle's folder has been scanned; the one to load is
        // the plug-in the bundle's manifest declares.
        const auto manifest = bundle.getChildFile ("manifest.ttl").loadFileAsString();
        // Searches the parent folder without recursion, so other bundles there may be found. Only
        // URIs written in angle brackets in this bundle's manifest are kept.
        const auto uris = format->searchPathsForPlugins (
            juce::FileSearchPath (bundle.getParentDirectory().getFullPathName()), false, false);
        for (const auto& uri : uris)
            if (manifest.contains ("<" + uri + ">"))
                format->findAllTypesForFile (found, uri);
    }

    if (found.isEmpty())
    {
        error = "no " + formatName + " plug-in found in " + bundle.getFullPathName();
        return nullptr;
    }

    // Only the first description is instantiated when several are found. If the format manager
    // reports no message of its own, a generic one is supplied.
    auto instance = formats.createPluginInstance (*found[0], sampleRate, blockSize, error);
    if (instance == nullptr && error.isEmpty())
        error = "the " + formatName + " plug-in could not be instantiated";
    return instance;
}

juce::String declaredParameterId (juce::AudioProcessorParameter& param, const juce::StringArray& knownIds)
{
    auto* hosted = dynamic_cast<juce::HostedAudioProcessorParameter*> (&param);
    // Parameters that are not hosted fall back to their index as text.
    if (hosted == nullptr)
        return juce::String (param.getParameterIndex());

    const auto raw = hosted->getParameterID();

    // LV2: <plug-in URI>:<ID>
    if (raw.containsChar (':'))
        return raw.fromLastOccurrenceOf (":", false, false);

    // VST3: JUCE's plug-in client numbers a parameter by its ID's hash code with the sign bit cleared.
    for (const auto& id : knownIds)
        if (juce::String ((juce::uint32) id.hashCode() & 0x7fffffffu) == raw)
            return id;

    // An identifier that matches no known ID is returned unchanged.
    return raw;
}

const juce::StringArray& tessalyParameterIds()
{
    // Built once on first call and shared by every caller.
    static const juce::StringArray ids{"strength",   "engine_type",  "dereverb_amount", "smooth_mul",
                                       "voice_mode", "latency_mode", "drv_boost",       "balance"};
    return ids;
}
