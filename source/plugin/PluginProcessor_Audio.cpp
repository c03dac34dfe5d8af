/*
 * Runs the audio side of the processor: per-block level metering, parameter snapshots and the
 * hand-off to SignalPath and its inference worker. prepareToPlay caches the raw parameter
 * pointers, stops and resets the worker, prepares the path with a first snapshot, restarts the
 * worker and starts a 20 ms timer that reports latency from the message thread. Each processBlock
 * takes a fresh snapshot, lets the path process the buffer in place and publishes input, output
 * and voice-activity values through relaxed atomics that the editor polls. releaseResources stops
 * the worker before releasing the path.
 */
#include "plugin/PluginProcessor.h"

#include "services/DiagnosticLog.h"

#include <algorithm>
#include <cmath>

namespace
{
// The raw pointers stay null until prepareToPlay fetches them, so until then readParameters gets
// the fallback passed by each caller.
float readRaw (const std::atomic<float>* p, float fallback) noexcept
{
    return p != nullptr ? p->load (std::memory_order_relaxed) : fallback;
}

/** Largest per-channel RMS of a block, summed in double precision. */
float blockRms (const juce::AudioBuffer<float>& buffer, int numChannels) noexcept
{
    const int n = buffer.getNumSamples();
    // An empty block, or one flagged as cleared, reads as silence without touching the samples.
    if (n <= 0 || buffer.hasBeenCleared())
        return 0.0f;
    float m = 0.0f;
    for (int c = 0; c < numChannels; ++c)
    {
        const float* x = buffer.getReadPointer (c);
        double sum = 0.0;
        for (int i = 0; i < n; ++i)
            sum += (double) x[i] * (double) x[i];
        // A full-scale sine gives about 0.707, and the loudest channel wins: a silent left channel
        // beside that right channel still reports 0.707.
        const float rms = (float) std::sqrt (sum / n);
        if (rms > m)
            m = rms;
    }
    return m;
}

float levelDb (float rms) noexcept
{
    // An RMS of 0.5 gives about -6.02 dB; only an RMS at or below 1e-7 maps to -60, so a quiet
    // block at 1e-4 reports -80 dB, below that value.
    return rms > 1e-7f ? 20.0f * std::log10 (rms) : -60.0f;
}
} // namespace

SignalPathParameters TessalyProAudioProcessor::readParameters() const noexcept
{
    SignalPathParameters p;
    p.strengthPercent = readRaw (raw.strength, 100.0f);
    p.smoothMul = readRaw (raw.smoothMul, 1.0f);
    p.engineType = readRaw (raw.engineType, 0.0f);
    p.dereverbPercent = readRaw (raw.dereverbAmount, 0.0f);
    p.latencyMode = readRaw (raw.latencyMode, 0.0f);
    // Delta and offline rendering are not parameters: delta comes from the editor's flag, offline
    // from the host's non-realtime state.
    p.delta = deltaMode.load (std::memory_order_relaxed);
    p.offline = isNonRealtime();
    return p;
}

void TessalyProAudioProcessor::prepareToPlay (double sampleRate, int maximumExpectedSamplesPerBlock)
{
    const int numIn = getTotalNumInputChannels();
    const int numOut = getTotalNumOutputChannels();
    if (tslLoggingEnabled())
    {
        tslLog ("[TSL] prepareToPlay: ENTER");
        tslLog ("[TSL] build v" TESSALY_VERSION_STRING " EXPOSE_DEV_UI=" + juce::String (EXPOSE_DEV_UI) +
                " ENABLE_LOGGING=" + juce::String (ENABLE_LOGGING));
        juce::PluginHostType host;
        const juce::String hostName =
            host.type == juce::PluginHostType::UnknownHost ? "Unknown" : host.getHostDescription();
        tslLog ("[TSL] host=" + hostName + " wrapper=" + juce::AudioProcessor::getWrapperTypeDescription (wrapperType) +
                " SR=" + juce::String (sampleRate) + " block=" + juce::String (maximumExpectedSamplesPerBlock) +
                " inCh=" + juce::String (numIn) + " outCh=" + juce::String (numOut));
    }

    // Fetched on every prepare, before readParameters below first needs them.
    raw.strength = parameters.getRawParameterValue ("strength");
    raw.smoothMul = parameters.getRawParameterValue ("smooth_mul");
    raw.engineType = parameters.getRawParameterValue ("engine_type");
    raw.dereverbAmount = parameters.getRawParameterValue ("dereverb_amount");
    raw.latencyMode = parameters.getRawParameterValue ("latency_mode");

    // The worker is stopped before anything it shares is reset, and restarted once the path is ready.
    worker.stop();
    worker.reset();
    worker.registerEmbeddedBlob();
    if (tslLoggingEnabled())
        tslLog ("[TSL] prepareToPlay: TSN-Blob registriert (Lazy-Init)");

    path.setParameters (readParameters());
    path.prepare (sampleRate, maximumExpectedSamplesPerBlock, numIn);
    worker.start();

    // Read after prepare. processBlock asks the path directly, while this copy and the rounded
    // rate (44100.4 becomes 44100) are for the editor.
    rateSupported.store (path.rateSupported());
    currentSampleRate.store ((int) (sampleRate + 0.5));
    if (tslLoggingEnabled())
        tslLog ("[TSL] prepareToPlay: DONE (async worker + guard ready)");

    // Reports once at once; the timer then polls every 20 ms. The reporter is created on the first
    // prepare and only restarted on later ones.
    reportLatencyIfChanged();
    if (latencyReporter == nullptr)
        latencyReporter = std::make_unique<LatencyReporter> (*this);
    latencyReporter->startTimer (20);
}

void TessalyProAudioProcessor::releaseResources()
{
    worker.stop();
    path.release();
}

void TessalyProAudioProcessor::reportLatencyIfChanged()
{
    const int latency = path.latencyToReport();
    // An unchanged latency returns early, so the host only hears of real changes.
    if (latency == getLatencySamples())
        return;
    if (tslLoggingEnabled() && latency > 0)
        tslLog ("[TSL] LOW-Mode: FULLBAND (32 Baender, DC-Nyquist) taps=256 linPhase latency=" +
                juce::String (latency) + "smp");
    setLatencySamples (latency); // notifies the host's listeners of the change
}

void TessalyProAudioProcessor::processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer&)
{
    juce::ScopedNoDenormals noDenormals;
    const int numIn = getTotalNumInputChannels();
    const int numOut = getTotalNumOutputChannels();
    const int numSamples = buffer.getNumSamples();
    const int bufferChannels = buffer.getNumChannels();
    // Output channels with no matching input, such as the second output of a mono-in, stereo-out
    // call, are zeroed before the bypass check, so this holds while bypassed too.
    for (int c = numIn; c < std::min (numOut, bufferChannels); ++c)
        buffer.clear (c, 0, numSamples);

    // Bypass, or a rate the path does not support, leaves the input samples in place as the output
    // and leaves every meter at its last value.
    if (bypassed.load (std::memory_order_relaxed) || !path.rateSupported())
        return;

    const float inputRms = blockRms (buffer, std::min (numIn, bufferChannels));
    inputLevelDb.store (levelDb (inputRms), std::memory_order_relaxed);

    path.setParameters (readParameters());
    path.process (buffer.getArrayOfWritePointers(), std::min (numOut, bufferChannels), numSamples);

    const float v = path.speechGain();
    // A speech gain of 0.12 maps to 0, 0.5 to 1 and 0.31 to 0.5; a block whose input RMS is under
    // 0.00178 reports no voice at all.
    voiceActivity.store (inputRms < 0.00178f ? 0.0f : std::clamp ((v - 0.12f) / 0.38f, 0.0f, 1.0f),
                         std::memory_order_relaxed);

    // Output channels beyond the prepared ones repeat the last processed channel.
    const int numStates = path.numChannels();
    if (numOut > numStates)
    {
        // Example: 2 outputs, 1 prepared channel and 2 buffer channels give source 0, so channel 1
        // copies channel 0; the max keeps the source at 0 even when no channel is prepared.
        const int source = std::max (std::min ({numOut, numStates, bufferChannels}), 1) - 1;
        for (int c = numStates; c < std::min (numOut, bufferChannels); ++c)
            if (c != source)
                buffer.copyFrom (c, 0, buffer, source, 0, numSamples);
    }

    // Measured after the copies, so the meter reads the block as it leaves the plug-in.
    outputLevelDb.store (levelDb (blockRms (buffer, std::min (numOut, bufferChannels))), std::memory_order_relaxed);
}
