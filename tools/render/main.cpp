// tessaly-render: offline rendering of a WAV file through the Tessaly processor.
//
// The processor runs exactly as in a host's offline bounce: bus layout from the file (mono or stereo),
// prepareToPlay at the file's rate, the non-realtime flag set (so every 10 ms frame waits for the
// network), host-sized blocks. The reported latency is compensated: the first getLatencySamples()
// output samples are dropped and the input is followed by as many zeros, so the output lines up with
// the input sample for sample and has its length.

#include "OracleWorker.h"
#include "ParameterAssignment.h"
#include "RenderOptions.h"
#include "plugin/PluginProcessor.h"
#include "services/PresetFiles.h"

#include <juce_audio_formats/juce_audio_formats.h>
#include <juce_events/juce_events.h>

#include <chrono>
#include <iostream>
#include <thread>
#include <unistd.h>

namespace
{
int fail (const juce::String& message, int code = 1)
{
    std::cerr << "tessaly-render: " << message << std::endl;
    return code;
}

/** A one-line progress bar on stderr, redrawn only when the shown percentage changes. */
class ProgressBar
{
public:
    explicit ProgressBar (bool enabled) : enabled (enabled) {}

    void update (juce::int64 done, juce::int64 total)
    {
        if (!enabled || total <= 0)
            return;
        const int percent = (int) (100 * done / total);
        if (percent == lastPercent)
            return;
        lastPercent = percent;
        const int filled = percent * 40 / 100;
        std::cerr << "\r[" << std::string ((size_t) filled, '#') << std::string ((size_t) (40 - filled), '.') << "] "
                  << percent << "%" << std::flush;
    }

    void finish()
    {
        if (enabled && lastPercent >= 0)
            std::cerr << std::endl;
    }

private:
    bool enabled;
    int lastPercent = -1;
};

/** Mono sum of a whole file, or an empty vector with the reason in error. */
std::vector<float> readMono (juce::AudioFormatManager& formats, const juce::File& file, double rate, juce::int64 length,
                             juce::String& error)
{
    std::unique_ptr<juce::AudioFormatReader> reader (formats.createReaderFor (file));
    if (reader == nullptr || reader->sampleRate != rate || reader->lengthInSamples != length || length > (1 << 30))
    {
        error = file.getFileName() + " is missing or differs from the input in rate or length";
        return {};
    }
    juce::AudioBuffer<float> all ((int) reader->numChannels, (int) length);
    reader->read (&all, 0, (int) length, 0, true, true);
    std::vector<float> mono ((size_t) length, 0.0f);
    for (int c = 0; c < all.getNumChannels(); ++c)
        for (int i = 0; i < (int) length; ++i)
            mono[(size_t) i] += all.getSample (c, i) / (float) all.getNumChannels();
    return mono;
}

/** The parameters as the processor would hand them to its signal path in a bounce. */
SignalPathParameters parametersOf (TessalyProAudioProcessor& p)
{
    auto value = [&p] (const char* id) { return p.parameters.getRawParameterValue (id)->load(); };
    SignalPathParameters s;
    s.strengthPercent = value ("strength");
    s.smoothMul = value ("smooth_mul");
    s.engineType = value ("engine_type");
    s.dereverbPercent = value ("dereverb_amount");
    s.latencyMode = value ("latency_mode");
    s.offline = true;
    return s;
}

int render (const RenderOptions& options)
{
    juce::AudioFormatManager formats;
    formats.registerBasicFormats();

    std::unique_ptr<juce::AudioFormatReader> reader (formats.createReaderFor (options.input));
    if (reader == nullptr)
        return fail ("cannot read " + options.input.getFullPathName() + " (missing or not a supported audio file)");

    const int channels = (int) reader->numChannels;
    const double rate = reader->sampleRate;
    const juce::int64 length = reader->lengthInSamples;

    // The plug-in accepts exactly mono/mono and stereo/stereo; anything else would be silently
    // down- or up-mixed, so it is refused instead.
    if (channels != 1 && channels != 2)
        return fail (options.input.getFileName() + " has " + juce::String (channels) +
                     " channels; only mono and stereo files are supported");
    if (rate <= 0.0)
        return fail (options.input.getFileName() + " has no valid sample rate");

    auto processor = std::make_unique<TessalyProAudioProcessor>();

    const auto set = channels == 1 ? juce::AudioChannelSet::mono() : juce::AudioChannelSet::stereo();
    juce::AudioProcessor::BusesLayout layout;
    layout.inputBuses.add (set);
    layout.outputBuses.add (set);
    if (!processor->setBusesLayout (layout))
        return fail ("the processor refused the " + set.getDescription() + " layout");

    if (options.program >= 0)
    {
        if (options.program >= processor->getNumPrograms())
            return fail ("--program " + juce::String (options.program) + " does not exist (0.." +
                             juce::String (processor->getNumPrograms() - 1) + ")",
                         2);
        processor->setCurrentProgram (options.program);
    }

    if (options.preset != juce::File())
    {
        if (!options.preset.existsAsFile())
            return fail ("cannot read preset " + options.preset.getFullPathName(), 2);
        // Applied exactly as the plug-in's preset menu applies a user preset.
        juce::String problem;
        if (!tsl_presets::loadPreset (*processor, options.preset, &problem))
        {
            if (problem.isNotEmpty())
                return fail ("cannot read preset " + options.preset.getFullPathName() + ": " + problem, 2);
            std::cerr << "tessaly-render: warning: " << options.preset.getFileName()
                      << " holds no known key; nothing changed" << std::endl;
        }
    }

    for (const auto& assignment : options.sets)
        if (auto error = assignParameter (*processor, assignment); error.isNotEmpty())
            return fail (error, 2);

    const int block = options.blockSize;
    // With an oracle the processor only resolves the parameters; its signal path runs with ideal gains
    // in place of the network, exactly as processBlock would run it.
    std::unique_ptr<OracleWorker> oracle;
    std::unique_ptr<SignalPath> oraclePath;
    if (options.oracleClean != juce::File())
    {
        juce::String error;
        auto clean = readMono (formats, options.oracleClean, rate, length, error);
        auto noise =
            error.isEmpty() ? readMono (formats, options.oracleNoise, rate, length, error) : std::vector<float>();
        if (error.isNotEmpty())
            return fail (error, 2);
        oracle = std::make_unique<OracleWorker> (std::move (clean), std::move (noise), rate, options.oracleLag);
        oraclePath = std::make_unique<SignalPath> (*oracle);
        oraclePath->setParameters (parametersOf (*processor));
        oraclePath->prepare (rate, block, channels);
    }
    else
    {
        processor->setNonRealtime (!options.live);
        processor->setRateAndBufferSizeDetails (rate, block);
        processor->prepareToPlay (rate, block);
    }
    const int latency = juce::jmax (0, oraclePath ? oraclePath->latencySamples() : processor->getLatencySamples());

    options.output.getParentDirectory().createDirectory();
    options.output.deleteFile();
    auto stream = options.output.createOutputStream();
    if (stream == nullptr || stream->failedToOpen())
        return fail ("cannot write " + options.output.getFullPathName());

    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatWriter> writer (
        wav.createWriterFor (stream.get(), rate, (unsigned int) channels, 32, {}, 0));
    if (writer == nullptr)
        return fail ("cannot write a WAV file at " + juce::String (rate) + " Hz to " +
                     options.output.getFullPathName());
    stream.release(); // the writer owns the stream now

    juce::AudioBuffer<float> buffer (channels, block);
    juce::MidiBuffer midi;
    ProgressBar progress (!options.quiet && isatty (STDERR_FILENO) && length > (juce::int64) (rate * 10.0));

    const juce::int64 toFeed = length + latency;
    juce::int64 fed = 0, written = 0;

    // Live: each block is handed over when the clock reaches its start, as an audio device would.
    const auto liveStart = std::chrono::steady_clock::now();
    while (fed < toFeed)
    {
        if (options.live)
            std::this_thread::sleep_until (liveStart + std::chrono::duration<double> ((double) fed / rate));
        const int n = (int) juce::jmin ((juce::int64) block, toFeed - fed);
        const int fromFile = (int) juce::jlimit ((juce::int64) 0, (juce::int64) n, length - fed);

        buffer.clear();
        if (fromFile > 0)
            reader->read (&buffer, 0, fromFile, fed, true, channels > 1);

        juce::AudioBuffer<float> view (buffer.getArrayOfWritePointers(), channels, n);
        if (oraclePath)
            oraclePath->process (view.getArrayOfWritePointers(), channels, n);
        else
            processor->processBlock (view, midi);

        // Output sample k belongs to input sample k - latency.
        const juce::int64 firstKept = juce::jmax (fed, (juce::int64) latency);
        const juce::int64 lastKept = juce::jmin (fed + n, length + latency);
        if (lastKept > firstKept)
        {
            const int start = (int) (firstKept - fed);
            const int count = (int) (lastKept - firstKept);
            if (!writer->writeFromAudioSampleBuffer (view, start, count))
            {
                writer.reset();
                options.output.deleteFile(); // no truncated file that looks like a finished render
                return fail ("writing " + options.output.getFullPathName() + " failed");
            }
            written += count;
        }

        fed += n;
        progress.update (fed, toFeed);
    }

    progress.finish();
    if (const int missed = processor->worker.offlineWaitTimeouts(); missed > 0)
        std::cerr << "tessaly-render: warning: the network did not answer " << missed << " hop(s) within "
                  << Df3InferenceWorker::offlineWaitLimitMs / 1000
                  << " s each; they were rendered without its result, so this render may differ from the next"
                  << std::endl;
    processor->releaseResources();

    if (!oraclePath && processor->getLatencySamples() != latency)
        std::cerr << "tessaly-render: warning: the latency changed during the render (" << latency << " -> "
                  << processor->getLatencySamples() << " samples); compensated " << latency << std::endl;

    processor.reset();
    writer.reset();

    std::cout << "Wrote " << options.output.getFullPathName() << " (" << written << " samples, " << channels << " ch, "
              << rate << " Hz, latency " << latency << " samples compensated)" << std::endl;
    return 0;
}
} // namespace

int main (int argc, char** argv)
{
    RenderOptions options;
    if (argc < 2)
    {
        std::cerr << RenderOptions::usage();
        return 2;
    }
    if (auto error = options.parse (argc, argv); error.isNotEmpty())
    {
        std::cerr << "tessaly-render: " << error << "\n" << RenderOptions::usage();
        return 2;
    }

    juce::ScopedJuceInitialiser_GUI juce;
    try
    {
        return render (options);
    }
    catch (const std::exception& e)
    {
        return fail (juce::String ("failed: ") + e.what());
    }
}
