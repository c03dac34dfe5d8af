#include "PluginProcessor.h"

#include "DiagnosticLog.h"
#include "dsp/FirLayouts.h"

#include <algorithm>
#include <cmath>

namespace
{
// Runs the plug-in's audio side. prepareToPlay rebuilds the per-channel records and stops the
// inference worker while the state it shares is reset. It then prepares the filter banks, the
// tonal detector, the decimator and the FIR layouts, and sets the starting latency. processBlock
// then works sample by sample: it mixes the channels to mono, feeds the tonal detector and the
// decimator, hands each decimated sample to the worker, and after every 480 decimated samples has
// the frame policy turn the worker's latest record into bank targets. Each channel then passes
// through the FIR, peaking or low-band bank, with delta output and a fade applied.
constexpr int frameLength = 480;
// The banks' rise time. processBlock turns it into a one-pole coefficient for the current sample
// rate.
constexpr float bankRiseMs = 8.0f;

// A null pointer, such as the one getRawParameterValue returns for an unknown ID, yields the
// fallback. A relaxed load is enough because only the value is needed.
float readRaw (const std::atomic<float>* p, float fallback) noexcept
{
    return p != nullptr ? p->load (std::memory_order_relaxed) : fallback;
}

/** Largest per-channel RMS of a block, summed in double precision. */
float blockRms (const juce::AudioBuffer<float>& buffer, int numChannels) noexcept
{
    const int n = buffer.getNumSamples();
    // A buffer that JUCE flags as cleared reads as silence without summing its samples.
    if (n <= 0 || buffer.hasBeenCleared())
        return 0.0f;
    float m = 0.0f;
    for (int c = 0; c < numChannels; ++c)
    {
        const float* x = buffer.getReadPointer (c);
        double sum = 0.0;
        for (int i = 0; i < n; ++i)
            sum += (double) x[i] * (double) x[i];
        // For example, a full-scale sine gives about 0.707, and the largest channel's value is the
        // one kept.
        const float rms = (float) std::sqrt (sum / n);
        if (rms > m)
            m = rms;
    }
    return m;
}

float levelDb (float rms) noexcept
{
    // At or below 1e-7 the level reads -60 dB. Above that it is 20·log10, so an RMS of 0.1 gives
    // -20 dB.
    return rms > 1e-7f ? 20.0f * std::log10 (rms) : -60.0f;
}

float finiteOrZero (float x) noexcept
{
    // NaN and both infinities become 0.
    return std::isfinite (x) ? x : 0.0f;
}
} // namespace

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

    // The pointers are cached once here, and processBlock reads their values through readRaw on
    // every block.
    raw.strength = parameters.getRawParameterValue ("strength");
    raw.smoothMul = parameters.getRawParameterValue ("smooth_mul");
    raw.engineType = parameters.getRawParameterValue ("engine_type");
    raw.dereverbAmount = parameters.getRawParameterValue ("dereverb_amount");
    raw.latencyMode = parameters.getRawParameterValue ("latency_mode");

    // Old records go first (their handles, then the records from last to first).
    for (auto& ch : channelStates)
        if (ch != nullptr)
            ch->denoiser.reset();
    while (!channelStates.empty())
        channelStates.pop_back();
    // These pointed into the records just destroyed. The loop below rebuilds them.
    channelPointers.clear();

    if (tslLoggingEnabled())
        tslLog ("[TSL] prepareToPlay: constructing ChannelStates");
    // At least one record exists even with no input channels, so processBlock's channel-0 reads
    // have a target.
    const int numChannels = std::max (1, numIn);
    for (int c = 0; c < numChannels; ++c)
        channelStates.push_back (std::make_unique<ChannelState>());
    if (tslLoggingEnabled())
        tslLog ("[TSL] prepareToPlay: ChannelStates constructed OK");

    for (int c = 0; c < numChannels; ++c)
    {
        if (tslLoggingEnabled())
            tslLog ("[TSL] prepareToPlay: configuring ch[" + juce::String (c) + "]");
        auto& ch = *channelStates[(size_t) c];
        // A non-null denoiser is what processBlock checks as "ready". releaseResources resets it,
        // which turns processing off until the next prepare.
        ch.denoiser = std::make_unique<ChannelState::Readiness>();
        ch.frameCount = 0;
        channelPointers.push_back (&ch);
    }

    // The worker is stopped before anything it shares is reset, and restarted once the banks are ready.
    worker.stop();
    worker.reset();
    framePolicy.prepare (erbBank);
    // runFrameUpdate overwrites this only when readLatest yields a record, so until the worker
    // publishes, the initial record is what the policy sees.
    frameRecord = FrameResult::initial();
    worker.registerEmbeddedBlob();
    if (tslLoggingEnabled())
        tslLog ("[TSL] prepareToPlay: TSN-Blob registriert (Lazy-Init)");

    for (auto& ch : channelStates)
    {
        ch->lowBand.prepare (sampleRate);
        ch->lowBand.setErbLayout (erbBank);
        ch->peaking.prepare (sampleRate, erbBank);
        // Bin targets and their smoothers start at unity gain.
        ch->binTarget.fill (1.0f);
        ch->binSmooth.fill (1.0f);
    }

    worker.start();

    tonal.prepare (sampleRate, erbBank);

    // A factor of 0 marks an unsupported rate. rateSupported then makes processBlock return before
    // any processing.
    const int factor = AntiAliasDecimator::factorForRate (sampleRate);
    decimator.prepare (sampleRate, factor);
    rateSupported.store (factor > 0);
    // Adding 0.5 rounds to the nearest integer, so 88199.9 becomes 88200.
    currentSampleRate.store ((int) (sampleRate + 0.5));
    if (tslLoggingEnabled())
        tslLog ("[TSL] prepareToPlay: DONE (async worker + guard ready)");

    // Every channel's FIR bank is prepared whatever the mode, so configureLowMode can later switch
    // without preparing again.
    for (auto& ch : channelStates)
        FirLayouts::prepare (ch->fir, sampleRate, erbBank);

    lowLatencyActive = false;
    latencySamples = 0;
    firDelay = 0;
    switchPending = false;
    fadeTarget = 1.0f;
    if ((int) (readRaw (raw.latencyMode, 0.0f) + 0.5f) > 0)
        configureLowMode (true);

    // This is set after configureLowMode, which zeroes fadeLevel, so a prepare starts at full
    // level instead of fading in.
    fadeLevel = 1.0f;
    // This is a one-pole with a 5 ms time constant, for example exp(-1/240) ≈ 0.99584 at 48 kHz.
    fadeCoef = (float) std::exp (-1.0 / (0.005 * sampleRate));

    latencyToReport.store (latencySamples);
    reportLatencyIfChanged();
    // The reporter is created once and reused across prepares. Its timer is restarted every time.
    if (latencyReporter == nullptr)
        latencyReporter = std::make_unique<LatencyReporter> (*this);
    latencyReporter->startTimer (20);
}

void TessalyProAudioProcessor::releaseResources()
{
    // The worker stops and the channel handles are cleared, so processBlock's ready check fails
    // until the next prepareToPlay.
    worker.stop();
    for (auto& ch : channelStates)
        if (ch != nullptr)
            ch->denoiser.reset();
}

void TessalyProAudioProcessor::configureLowMode (bool low) noexcept
{
    lowLatencyActive = low;
    // Returns the FIR delay in samples for the chosen mode. processBlock uses it to delay the dry
    // signal.
    firDelay = FirLayouts::applyLatencyMode (channelPointers.data(), (int) channelPointers.size(), low);
    // Starting from zero makes the switch fade back in.
    fadeLevel = 0.0f;
    // Only low-latency mode reports the FIR delay; the other paths report 0.
    latencySamples = lowLatencyActive ? firDelay : 0;
    // The release pairs with the acquire in reportLatencyIfChanged.
    latencyToReport.store (latencySamples, std::memory_order_release);
}

void TessalyProAudioProcessor::reportLatencyIfChanged()
{
    const int latency = latencyToReport.load (std::memory_order_acquire);
    // An unchanged value causes no host notification.
    if (latency == getLatencySamples())
        return;
    if (tslLoggingEnabled() && latency > 0)
        tslLog ("[TSL] LOW-Mode: FULLBAND (32 Baender, DC-Nyquist) taps=256 linPhase latency=" +
                juce::String (latency) + "smp");
    setLatencySamples (latency); // notifies the host's listeners of the change
}

void TessalyProAudioProcessor::runFrameUpdate (const FrameGainSettings& settings, int numCh) noexcept
{
    worker.readLatest (frameRecord); // keeps the previous record if no consistent copy could be made
    // The policy gets the record, the tonal detector's gains and every channel, and sets their
    // targets.
    framePolicy.update (FrameRecordView::of (frameRecord), settings, tonal.tonalGain.data(), channelPointers.data(),
                        numCh);
}

void TessalyProAudioProcessor::processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer&)
{
    juce::ScopedNoDenormals noDenormals;
    const int numIn = getTotalNumInputChannels();
    const int numOut = getTotalNumOutputChannels();
    const int numSamples = buffer.getNumSamples();
    const int bufferChannels = buffer.getNumChannels();
    // Outputs beyond the inputs are cleared so they carry no stale host data, even when the block
    // returns early below.
    for (int c = numIn; c < std::min (numOut, bufferChannels); ++c)
        buffer.clear (c, 0, numSamples);

    // Bypass and unsupported rates leave the input channels untouched, and the meters keep their
    // last values.
    if (bypassed.load (std::memory_order_relaxed) || !rateSupported.load (std::memory_order_relaxed))
        return;

    // Latency-mode switch: fade out, switch between two blocks, fade in.
    const bool requestedLow = (int) (readRaw (raw.latencyMode, 0.0f) + 0.5f) > 0;
    // switchPending keeps a started switch running even if the parameter flips back during the
    // fade.
    if (requestedLow != lowLatencyActive || switchPending)
    {
        if (!switchPending)
        {
            switchPending = true;
            fadeTarget = 0.0f;
        }
        // The check runs once per block. With a 5 ms time constant, falling from 1 to 0.01 takes
        // about ln(100)·5 ≈ 23 ms.
        if (fadeLevel <= 0.01f)
        {
            configureLowMode (requestedLow);
            switchPending = false;
            fadeTarget = 1.0f;
        }
    }

    // The coefficient is recomputed only when releaseMsApplied differs from bankRiseMs. For
    // example, at 48 kHz, 8 ms gives exp(-1/384) ≈ 0.9974.
    if (releaseMsApplied != bankRiseMs)
    {
        releaseMsApplied = bankRiseMs;
        const float rise = (float) std::exp (-1.0 / (0.001 * bankRiseMs * getSampleRate()));
        for (auto& ch : channelStates)
        {
            ch->peaking.riseCoef = rise;
            ch->lowBand.riseCoef = rise;
            ch->fir.riseCoef = rise;
        }
    }

    FrameGainSettings settings;
    // The percentage maps to 0..1, and NaN becomes 0. For example, 80 becomes 0.8.
    settings.strength = std::clamp (finiteOrZero (readRaw (raw.strength, 100.0f)) / 100.0f, 0.0f, 1.0f);
    const float smoothRaw = readRaw (raw.smoothMul, 1.0f);
    // Values are clamped to 0.25..4, and non-finite values become 1.
    settings.smoothMul = std::isfinite (smoothRaw) ? std::clamp (smoothRaw, 0.25f, 4.0f) : 1.0f;
    // The cast truncates, so only values of 1 or more select the peaking path.
    settings.highCpu = (int) readRaw (raw.engineType, 0.0f) > 0;
    const float dereverbRaw = readRaw (raw.dereverbAmount, 0.0f);
    settings.dereverb = std::clamp (finiteOrZero (dereverbRaw) / 100.0f, 0.0f, 1.0f);
    settings.lowLatency = lowLatencyActive;
    // When rendering offline, each completed hop waits for the worker, so no frame misses its
    // result.
    const bool offline = isNonRealtime();
    worker.setDereverbAmount (dereverbRaw);

    const float inputRms = blockRms (buffer, std::min (numIn, bufferChannels));
    inputLevelDb.store (levelDb (inputRms), std::memory_order_relaxed);

    // The count is bounded by outputs, channel records and buffer channels at once.
    const int numCh = std::min ({numOut, (int) channelStates.size(), bufferChannels});
    const bool ready = numCh > 0 && channelStates[0] != nullptr && channelStates[0]->denoiser != nullptr;

    if (numSamples > 0 && ready)
    {
        // The first two channel pointers are cached. Channels beyond two are fetched per sample.
        float* data[2] = {buffer.getWritePointer (0), numCh > 1 ? buffer.getWritePointer (1) : nullptr};
        auto& first = *channelStates[0];
        const float monoScale = numCh > 1 ? 1.0f / (float) numCh : 1.0f;
        const bool low = lowLatencyActive;
        const bool highCpu = settings.highCpu;
        const bool delta = deltaMode.load (std::memory_order_relaxed);

        for (int i = 0; i < numSamples; ++i)
        {
            // A non-finite sample from the host counts as silence everywhere downstream.
            float mono = 0.0f;
            for (int c = 0; c < numCh; ++c)
            {
                float* x = c < 2 ? data[c] + i : buffer.getWritePointer (c) + i;
                *x = finiteOrZero (*x);
                mono += *x;
            }
            if (numCh > 1)
                mono *= monoScale;

            tonal.process (mono);

            float decimated;
            if (decimator.push (mono, decimated))
            {
                // Only channel 0's record counts, since one mono analysis drives all channels.
                ++first.frameCount;
                // pushSample reports true when the push completes a hop.
                if (worker.pushSample (decimated) && offline)
                    worker.waitForWorker();
            }

            if (first.frameCount >= frameLength)
            {
                runFrameUpdate (settings, numCh);
                first.frameCount = 0;
            }

            // In float the one-pole step stalls a few ulps short of its target (up to 3e-5 below 1 at
            // 192 kHz), so it is snapped there: after a fade-in the output is the input again, exactly.
            fadeLevel = fadeTarget + (fadeLevel - fadeTarget) * fadeCoef;
            if (std::abs (fadeLevel - fadeTarget) < 1e-4f)
                fadeLevel = fadeTarget;

            // For stereo in high-CPU mode, processPair runs both cascades together. The continue
            // skips the per-channel loop, and delta subtracts the original input.
            if (!low && highCpu && numCh == 2)
            {
                float l = data[0][i], r = data[1][i];
                PeakingCascadeFilterBank::processPair (first.peaking, channelStates[1]->peaking, l, r);
                data[0][i] = (delta ? l - data[0][i] : l) * fadeLevel;
                data[1][i] = (delta ? r - data[1][i] : r) * fadeLevel;
                continue;
            }

            for (int c = 0; c < numCh; ++c)
            {
                auto& ch = *channelStates[(size_t) c];
                float* px = c < 2 ? data[c] + i : buffer.getWritePointer (c) + i;
                const float x = *px;
                float wet, dry = x;
                if (low)
                {
                    // The dry signal goes through a power-of-two ring and is read firDelay slots
                    // back, so delta subtracts a dry signal aligned with the FIR's delay.
                    ch.dryDelay[(size_t) ch.dryDelayIndex] = x;
                    wet = ch.fir.processSample (x);
                    dry =
                        ch.dryDelay[(size_t) ((ch.dryDelayIndex - firDelay) & (ChannelSignalState::dryDelaySize - 1))];
                    ch.dryDelayIndex = (ch.dryDelayIndex + 1) & (ChannelSignalState::dryDelaySize - 1);
                }
                else if (highCpu)
                    wet = ch.peaking.processSample (x);
                else
                    wet = ch.lowBand.processSample (x);
                *px = (delta ? wet - dry : wet) * fadeLevel;
            }
        }
    }

    const float v = ready ? channelStates[0]->midGainSmooth : 0.0f;
    // Channel 0's smoothed mid gain is mapped from 0.12..0.5 onto 0..1. Inputs below an RMS of
    // 0.00178 (about -55 dB) read as 0.
    voiceActivity.store (inputRms < 0.00178f ? 0.0f : std::clamp ((v - 0.12f) / 0.38f, 0.0f, 1.0f),
                         std::memory_order_relaxed);

    const int numStates = (int) channelStates.size();
    if (numOut > numStates)
    {
        // Outputs beyond the channel records copy the last processed channel.
        const int source = std::max (numCh, 1) - 1;
        for (int c = numStates; c < std::min (numOut, bufferChannels); ++c)
            if (c != source)
                buffer.copyFrom (c, 0, buffer, source, 0, numSamples);
    }

    // The meter is measured after processing and the copies, on the output channels.
    outputLevelDb.store (levelDb (blockRms (buffer, std::min (numOut, bufferChannels))), std::memory_order_relaxed);
}
