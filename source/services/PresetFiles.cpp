/*
 * Connects preset files to the processor. It locates and lists the presets folder, takes a
 * snapshot of the six parameter values a preset holds, writes them through a temporary file, and
 * reads a file back into applyPresetValues. savePreset and loadPreset are the entry points, and
 * both report failures as text. A parameter that cannot be found reads as the preset default.
 */
#include "services/PresetFiles.h"

#include "plugin/PluginProcessor.h"
#include "services/SmallFiles.h"
#include "services/TslRuntimeOptions.h"

#include <algorithm>

namespace tsl_presets
{
namespace
{
float rawValue (TessalyProAudioProcessor& processor, const char* id, float fallback)
{
    // An id the tree does not know yields no value, and the caller's fallback, usually the
    // PresetValues default, is returned instead.
    if (auto* value = processor.parameters.getRawParameterValue (id))
        return value->load();
    return fallback;
}
} // namespace

juce::File getPresetsFolder()
{
    return TslRuntimeOptions::getProductFolder().getChildFile ("Presets");
}

juce::File ensurePresetsFolder()
{
    const auto folder = getPresetsFolder();
    folder.createDirectory();
    return folder;
}

juce::Array<juce::File> listUserPresets()
{
    auto files = getPresetsFolder().findChildFiles (juce::File::findFiles, false, "*.tslpreset");
    // Sorting by full path while ignoring case gives the menu a fixed order, so "b.tslpreset"
    // falls between "A.tslpreset" and "C.tslpreset".
    std::sort (files.begin(), files.end(),
               [] (const juce::File& a, const juce::File& b)
               { return a.getFullPathName().compareIgnoreCase (b.getFullPathName()) < 0; });
    return files;
}

juce::File presetFileFor (const juce::File& chosen)
{
    return chosen.hasFileExtension ("tslpreset") ? chosen : chosen.withFileExtension ("tslpreset");
}

PresetValues currentValues (TessalyProAudioProcessor& processor)
{
    PresetValues values;
    // The two choice parameters are rounded to whole indices; when a parameter is missing, the
    // fallback 0 selects its first choice.
    values.engine = juce::roundToInt (rawValue (processor, "engine_type", 0.0f));
    values.latency = juce::roundToInt (rawValue (processor, "latency_mode", 0.0f));
    values.strength = rawValue (processor, "strength", values.strength);
    values.smooth = rawValue (processor, "smooth_mul", values.smooth);
    values.dereverb = rawValue (processor, "dereverb_amount", values.dereverb);
    values.balance = rawValue (processor, "balance", values.balance);
    return values;
}

juce::String writePresetFile (const juce::File& file, const PresetValues& values)
{
    const auto where = file.getFullPathName();
    if (file.isDirectory())
        return "A folder named " + where + " is in the way.";

    // juce::File::replaceWithText ignores a failed write and would move a truncated file into place, and
    // the stream does not report a short write (a full disk), so the written size is checked as well.
    const auto bytes = composePresetText (values).replace ("\n", "\r\n").toStdString();
    juce::TemporaryFile temporary (file, juce::TemporaryFile::useHiddenFile);
    {
        juce::FileOutputStream out (temporary.getFile());
        if (out.failedToOpen())
            return "Cannot write into " + file.getParentDirectory().getFullPathName() + ": " +
                   out.getStatus().getErrorMessage();
        out.write (bytes.data(), bytes.size());
        out.flush();
        if (out.getStatus().failed())
            return "Writing " + where + " failed: " + out.getStatus().getErrorMessage();
    }
    if (temporary.getFile().getSize() != (juce::int64) bytes.size())
        return "Writing " + where + " failed: the disk may be full.";
    if (!temporary.overwriteTargetFileWithTemporary())
        return "Cannot replace " + where + ".";
    return {};
}

juce::File savePreset (TessalyProAudioProcessor& processor, const juce::File& chosen, juce::String* error)
{
    if (error != nullptr)
        error->clear();
    // A default-constructed File is what a cancelled dialog yields: nothing is written and error
    // stays cleared.
    if (chosen == juce::File())
        return {};

    const auto file = presetFileFor (chosen);
    const auto problem = writePresetFile (file, currentValues (processor));
    if (problem.isEmpty())
        return file;
    if (error != nullptr)
        *error = problem;
    return {};
}

bool loadPreset (TessalyProAudioProcessor& processor, const juce::File& file, juce::String* problem)
{
    juce::String text, whyNot;
    if (file == juce::File() || !file.existsAsFile())
        whyNot = "no such file";
    else
        whyNot = tsl_files::readSmallTextFile (file, text);
    // The problem text is set on every path and is empty when the file was read, so a file that
    // reads but has no known keys leaves it empty.
    if (problem != nullptr)
        *problem = whyNot;

    PresetValues values;
    // Values are applied only after a successful read and parse, so an unreadable file or one
    // without known keys leaves the processor unchanged.
    if (whyNot.isNotEmpty() || !parsePresetText (text, values))
        return false;

    processor.applyPresetValues (values.engine, values.strength, values.smooth, values.dereverb, values.balance,
                                 values.latency);
    return true;
}
} // namespace tsl_presets
