/*
 * Implements the host tool's commands on top of PluginLoader. Each command loads the bundle as a
 * host would, may apply "id=value" settings, and drives the instance through prepareToPlay,
 * processBlock and releaseResources on the calling thread. Parameters are looked up by the ID the
 * plug-in declared, resolved through declaredParameterId. Value texts become normalised values
 * through the parameter's position texts or its own text conversion. The process command streams
 * an audio file through the plug-in block by block and drops the reported latency from the start
 * of the output. The state command saves one instance and compares a second instance restored from
 * it.
 */
#include "HostCommands.h"

#include "PluginLoader.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <iostream>

namespace host_commands
{
namespace
{
// Used by list, state and latency; process takes its rate from the input file and its block size
// from the caller.
constexpr double defaultRate = 48000.0;
constexpr int defaultBlock = 512;

// Prefixes the message with the tool name and returns exit code 1.
int fail (const juce::String& message)
{
    std::cerr << "tessaly-host: " << message << std::endl;
    return 1;
}

/** The texts of a discrete parameter's positions, as the plug-in displays them (VST3 parameters do not
    list them themselves). */
juce::StringArray positionTexts (juce::AudioProcessorParameter& param)
{
    juce::StringArray texts;
    const int steps = param.getNumSteps();
    for (int i = 0; i < steps; ++i)
        texts.add (param.getText ((float) i / (float) (steps - 1), 64));
    return texts;
}

juce::AudioProcessorParameter* findParameter (juce::AudioPluginInstance& plugin, const juce::String& id)
{
    // Linear scan that returns the first parameter whose resolved ID matches, or nullptr when none
    // does.
    for (auto* p : plugin.getParameters())
        if (declaredParameterId (*p, tessalyParameterIds()) == id)
            return p;
    return nullptr;
}

/** Normalised value for "id=value": choices by index or text, continuous parameters through the
    plug-in's own text-to-value conversion. Returns an error text, empty on success. */
juce::String normalisedValueFor (juce::AudioProcessorParameter& param, const juce::String& text, float& out)
{
    const int steps = param.getNumSteps();
    // Parameters with one step, or with 1000 or more steps, are handled as continuous and go
    // through getValueForText.
    const bool discrete = param.isDiscrete() && steps > 1 && steps < 1000;

    if (discrete)
    {
        const auto names = positionTexts (param);
        // A case-insensitive match on the position text comes first, then a plain decimal index.
        // Example: for positions OFF and ON, both "on" and "1" select index 1, giving 1/(2-1) = 1.
        int index = names.indexOf (text, true);
        if (index < 0 && text.containsOnly ("0123456789") && text.isNotEmpty())
            index = text.getIntValue();
        if (index < 0 || index >= steps)
            return "\"" + text + "\" is not a position of this parameter (" + names.joinIntoString (", ") + ")";
        out = (float) index / (float) (steps - 1);
        return {};
    }

    // Nothing range-checks this; whatever the plug-in's conversion returns is used.
    out = param.getValueForText (text);
    return {};
}

juce::String applySets (juce::AudioPluginInstance& plugin, const juce::StringArray& sets)
{
    for (const auto& s : sets)
    {
        // The text before the first '=' is the ID and the text after it is the value, both
        // trimmed. The loop stops at the first failing entry, and entries applied before it stay
        // set.
        const auto id = s.upToFirstOccurrenceOf ("=", false, false).trim();
        const auto text = s.fromFirstOccurrenceOf ("=", false, false).trim();
        auto* param = findParameter (plugin, id);
        if (param == nullptr)
            return "unknown parameter " + id;
        float v = 0.0f;
        if (auto error = normalisedValueFor (*param, text, v); error.isNotEmpty())
            return id + ": " + error;
        // The gesture brackets the change the way host automation would.
        param->beginChangeGesture();
        param->setValueNotifyingHost (v);
        param->endChangeGesture();
    }
    return {};
}

bool setChannels (juce::AudioPluginInstance& plugin, int channels)
{
    // Any count other than 1 requests stereo; the same set is requested for one input bus and one
    // output bus.
    const auto set = channels == 1 ? juce::AudioChannelSet::mono() : juce::AudioChannelSet::stereo();
    juce::AudioProcessor::BusesLayout layout;
    layout.inputBuses.add (set);
    layout.outputBuses.add (set);
    return plugin.setBusesLayout (layout);
}

/** Runs a few blocks of silence, so that parameter changes and state reach formats that deliver them
    with the audio (LV2), and ports such as latency are written back. */
void runSilence (juce::AudioPluginInstance& plugin, int blocks, int blockSize = defaultBlock)
{
    // The buffer takes the larger of the input and output channel counts, so processBlock gets
    // every channel it may read or write. The one-millisecond dispatch after each block lets
    // messages posted by the plug-in run between blocks.
    juce::AudioBuffer<float> buffer (juce::jmax (plugin.getTotalNumInputChannels(), plugin.getTotalNumOutputChannels()),
                                     blockSize);
    juce::MidiBuffer midi;
    for (int i = 0; i < blocks; ++i)
    {
        buffer.clear();
        plugin.processBlock (buffer, midi);
        juce::MessageManager::getInstance()->runDispatchLoopUntil (1);
    }
}

/** Loads the plug-in with a mono or stereo layout. A plug-in that only offers stereo (an LV2 bundle has
    fixed ports) gets a mono file on both inputs, as hosts feed a mono track into a stereo effect; the
    channel count used is returned in channelsUsed. */
std::unique_ptr<juce::AudioPluginInstance> loadPrepared (const juce::File& bundle, double rate, int block, int channels,
                                                         int& channelsUsed, juce::String& error)
{
    PluginLoader loader;
    auto plugin = loader.load (bundle, rate, block, error);
    if (plugin == nullptr)
        return nullptr;

    channelsUsed = channels;
    // If mono is refused, stereo is tried next. A refused stereo request fails at once.
    if (!setChannels (*plugin, channels))
    {
        if (channels != 1 || !setChannels (*plugin, 2))
        {
            error = "the plug-in refused a " + juce::String (channels == 1 ? "mono" : "stereo") + " layout";
            return nullptr;
        }
        channelsUsed = 2;
    }
    // Sent again after the layout is settled, so the instance sees the final rate and block size.
    plugin->setRateAndBufferSizeDetails (rate, block);
    return plugin;
}

// Same as the overload above, for callers that don't need the channel count actually used.
std::unique_ptr<juce::AudioPluginInstance> loadPrepared (const juce::File& bundle, double rate, int block, int channels,
                                                         juce::String& error)
{
    int used = 0;
    return loadPrepared (bundle, rate, block, channels, used, error);
}
} // namespace

int list (const juce::File& bundle)
{
    juce::String error;
    PluginLoader loader;
    // list loads the plug-in only: no layout is set and prepareToPlay is never called.
    auto plugin = loader.load (bundle, defaultRate, defaultBlock, error);
    if (plugin == nullptr)
        return fail (error);

    const auto& params = plugin->getParameters();
    std::cout << "plugin\t" << plugin->getName() << "\t" << PluginLoader::formatNameFor (bundle) << "\n";
    std::cout << "parameters\t" << params.size() << "\n";

    for (auto* p : params)
    {
        const int steps = p->getNumSteps();
        const float def = p->getDefaultValue();
        std::cout << "param\t" << declaredParameterId (*p, tessalyParameterIds()) << "\tname=" << p->getName (64)
                  << "\tmin=" << p->getText (0.0f, 64) << "\tmax=" << p->getText (1.0f, 64) << "\tsteps=" << steps
                  << "\tdefault=" << p->getText (def, 64) << "\tdefaultNormalised=" << juce::String (def, 4);
        // Uses the same discrete test as normalisedValueFor, so the listed choices are exactly
        // what --set accepts.
        if (p->isDiscrete() && steps > 1 && steps < 1000)
            std::cout << "\tchoices=" << positionTexts (*p).joinIntoString ("|");
        std::cout << "\n";
    }
    std::cout << std::flush;
    return 0;
}

int process (const juce::File& bundle, const juce::File& in, const juce::File& out, const juce::StringArray& sets,
             int blockSize)
{
    juce::AudioFormatManager formats;
    formats.registerBasicFormats();
    std::unique_ptr<juce::AudioFormatReader> reader (formats.createReaderFor (in));
    if (reader == nullptr)
        return fail ("cannot read " + in.getFullPathName());

    const int channels = (int) reader->numChannels;
    const double rate = reader->sampleRate;
    const auto length = reader->lengthInSamples;
    if (channels != 1 && channels != 2)
        return fail ("only mono and stereo files are supported");

    juce::String error;
    // Becomes 2 when a mono file goes into a stereo-only plug-in.
    int pluginChannels = channels;
    auto plugin = loadPrepared (bundle, rate, blockSize, channels, pluginChannels, error);
    if (plugin == nullptr)
        return fail (error);
    if (auto e = applySets (*plugin, sets); e.isNotEmpty())
        return fail (e);
    if (pluginChannels != channels)
        std::cerr << "tessaly-host: the plug-in is stereo only; the mono input feeds both channels and the left "
                     "output is written"
                  << std::endl;

    plugin->setNonRealtime (true);
    plugin->prepareToPlay (rate, blockSize);
    // Formats that deliver parameters with the audio see them from the first block on; the latency a
    // mode change reports is then read after it.
    const int latency = juce::jmax (0, plugin->getLatencySamples());

    // Deleting first makes sure the new WAV is not written after the old file's contents.
    out.deleteFile();
    std::unique_ptr<juce::AudioFormatWriter> writer;
    if (auto stream = out.createOutputStream())
    {
        juce::WavAudioFormat wav;
        // The writer owns the stream only once it has been created, so the stream is released only
        // in that case. The WAV keeps the file's channel count, so with a stereo-only plug-in only
        // channel 0 (left) is written.
        writer.reset (wav.createWriterFor (stream.get(), rate, (unsigned int) channels, 32, {}, 0));
        if (writer != nullptr)
            stream.release();
    }
    if (writer == nullptr)
        return fail ("cannot write " + out.getFullPathName());

    juce::AudioBuffer<float> buffer (juce::jmax (pluginChannels, plugin->getTotalNumOutputChannels()), blockSize);
    juce::MidiBuffer midi;
    // The plug-in is fed length+latency samples so its delayed tail comes out, and the first
    // latency output samples are skipped. Example: length 1000, latency 480, block 512 gives
    // toFeed 1480. The blocks keep samples 480..512, 512..1024 and 1024..1480, which is 32+512+456
    // = 1000 written.
    const juce::int64 toFeed = length + latency;
    juce::int64 fed = 0;

    while (fed < toFeed)
    {
        const int n = (int) juce::jmin ((juce::int64) blockSize, toFeed - fed);
        // Clamped to the range 0..n, so it becomes 0 once the file is exhausted and the rest of
        // the input is silence.
        const int fromFile = (int) juce::jlimit ((juce::int64) 0, (juce::int64) n, length - fed);
        buffer.clear();
        if (fromFile > 0)
            reader->read (&buffer, 0, fromFile, fed, true, channels > 1);
        if (pluginChannels > channels)
            buffer.copyFrom (1, 0, buffer, 0, 0, n);

        // Wraps the same channel pointers with n samples, so a final partial block is processed at
        // its real length.
        juce::AudioBuffer<float> view (buffer.getArrayOfWritePointers(), buffer.getNumChannels(), n);
        plugin->processBlock (view, midi);

        // Keeps only the part of this block inside output positions [latency, length+latency).
        const auto firstKept = juce::jmax (fed, (juce::int64) latency);
        const auto lastKept = juce::jmin (fed + n, length + latency);
        if (lastKept > firstKept)
            writer->writeFromAudioSampleBuffer (view, (int) (firstKept - fed), (int) (lastKept - firstKept));
        fed += n;
    }

    plugin->releaseResources();
    writer.reset();
    std::cout << "Wrote " << out.getFullPathName() << std::endl;
    return 0;
}

// Loads two stereo instances, sets the first, lets the changes settle with silence, saves its
// state and restores it into the second. Each parameter is then compared on normalised value
// within 1e-4.
int state (const juce::File& bundle)
{
    // Values away from every default, each on its parameter's grid.
    const juce::StringArray sets{"strength=42.5", "engine_type=1", "dereverb_amount=37", "smooth_mul=2.5",
                                 "voice_mode=1",  "drv_boost=2",   "balance=150"};

    juce::String error;
    auto first = loadPrepared (bundle, defaultRate, defaultBlock, 2, error);
    // The second instance is loaded only if the first succeeded, so error holds whichever load
    // failed.
    auto second = first != nullptr ? loadPrepared (bundle, defaultRate, defaultBlock, 2, error) : nullptr;
    if (first == nullptr || second == nullptr)
        return fail (error);

    first->prepareToPlay (defaultRate, defaultBlock);
    second->prepareToPlay (defaultRate, defaultBlock);

    if (auto e = applySets (*first, sets); e.isNotEmpty())
        return fail (e);
    runSilence (*first, 4);

    juce::MemoryBlock saved;
    first->getStateInformation (saved);
    std::cout << "state\t" << saved.getSize() << " bytes\n";

    second->setStateInformation (saved.getData(), (int) saved.getSize());
    runSilence (*second, 4);

    // An empty saved state counts as failure.
    bool ok = saved.getSize() > 0;
    for (const auto& s : sets)
    {
        const auto id = s.upToFirstOccurrenceOf ("=", false, false);
        auto* a = findParameter (*first, id);
        auto* b = findParameter (*second, id);
        if (a == nullptr || b == nullptr)
        {
            std::cout << id << "\tmissing\tFAIL\n";
            ok = false;
            continue;
        }
        // A value left at its default cannot show whether the restore worked, so that case is
        // reported as "FAIL (not set)".
        const bool moved = std::abs (a->getValue() - a->getDefaultValue()) > 1.0e-4f;
        const bool same = std::abs (a->getValue() - b->getValue()) < 1.0e-4f;
        std::cout << id << "\tset=" << a->getText (a->getValue(), 64) << "\trestored=" << b->getText (b->getValue(), 64)
                  << "\t" << (moved && same ? "OK" : (moved ? "FAIL" : "FAIL (not set)")) << "\n";
        ok = ok && moved && same;
    }

    first->releaseResources();
    second->releaseResources();
    std::cout << (ok ? "OK" : "FAIL") << std::endl;
    return ok ? 0 : 1;
}

int latency (const juce::File& bundle, const juce::StringArray& sets)
{
    juce::String error;
    // Settings are applied before prepareToPlay; the silence that follows lets formats that
    // deliver parameters with the audio switch mode before latency is read.
    auto plugin = loadPrepared (bundle, defaultRate, defaultBlock, 2, error);
    if (plugin == nullptr)
        return fail (error);
    if (auto e = applySets (*plugin, sets); e.isNotEmpty())
        return fail (e);

    plugin->prepareToPlay (defaultRate, defaultBlock);
    runSilence (*plugin, 100); // about a second: formats that deliver parameters with the audio switch modes by then
    std::cout << "latency\t" << plugin->getLatencySamples() << std::endl;
    plugin->releaseResources();
    return 0;
}
} // namespace host_commands
