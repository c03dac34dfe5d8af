#include "dsp/SignalPath.h"

#include "dsp/FirLayouts.h"
#include "dsp/GainSmoothing.h"
#include "raster/Raster.h"

#include <algorithm>
#include <cmath>

namespace
{
constexpr float bankRiseMs = 8.0f;
constexpr float analysisLimit = 4.0f; // +12 dBFS

float finiteOrZero (float x) noexcept
{
    return std::isfinite (x) ? x : 0.0f;
}

/** Input near the float limit can overflow the cascade's states (its sections boost as well as cut),
    and a non-finite state would silence the channel for good: such a sample comes out as silence and
    the cascades start again from rest. */
float recoverPeaking (ChannelSignalState& a, ChannelSignalState& b) noexcept
{
    a.peaking.reset();
    b.peaking.reset();
    return 0.0f;
}
} // namespace

SignalPath::SignalPath (WorkerPort& w) : worker (w) {}

void SignalPath::prepare (double sampleRate, int /*maximumBlockSize*/, int numChannels)
{
    rate = sampleRate;
    prepared = false;
    riseMsApplied = -1.0f; // the new banks start from their own defaults: apply the rise time again
    channels.clear();
    channelPointers.clear();
    for (int c = 0; c < std::max (1, numChannels); ++c)
    {
        channels.push_back (std::make_unique<ChannelSignalState>());
        channels.back()->frameCount = 0;
        channelPointers.push_back (channels.back().get());
    }

    framePolicy.prepare (erbBank);
    frameRecord = FrameResult::initial();

    for (auto& ch : channels)
    {
        ch->lowBand.prepare (sampleRate, erbBank);
        ch->peaking.prepare (sampleRate, erbBank);
        ch->binTarget.fill (1.0f);
        ch->binSmooth.fill (1.0f);
    }

    tonal.prepare (sampleRate, erbBank);
    onsetRelease.prepare (sampleRate);
    onsetFramesLeft = 0;
    onsetRise = GainSmoothing::coefficient (0.001, sampleRate);

    // 48, 96 and 192 kHz decimate straight to the analysis rate; 44.1, 88.2 and 176.4 kHz decimate to
    // 44.1 kHz and are resampled to 48 kHz. Any other rate is passed through by the shell.
    int factor = AntiAliasDecimator::factorForRate (sampleRate);
    resampling = false;
    if (factor == 0)
    {
        factor = AntiAliasDecimator::factorFor44k1Family (sampleRate);
        resampling = factor > 0;
    }
    decimator.prepare (sampleRate, factor, resampling ? 20000.0 : 22000.0);
    if (resampling)
        resampler.prepare();
    supported = factor > 0;

    for (auto& ch : channels)
        FirLayouts::prepare (ch->fir, sampleRate, erbBank);

    lowActive = false;
    latency = 0;
    dryDelay = 0;
    switchPending = false;
    fadeTarget = 1.0f;
    requestedLow = (int) (parameters.latencyMode + 0.5f) > 0;
    if (requestedLow)
        applyLatencyMode (true);

    fade = 1.0f;
    fadeCoef = (float) std::exp (-1.0 / (0.005 * sampleRate));
    latencyPublished.store (latency, std::memory_order_release);
    prepared = true;
}

void SignalPath::release() noexcept
{
    prepared = false;
}

void SignalPath::setParameters (const SignalPathParameters& p) noexcept
{
    parameters = p;
    frameSettings.strength = std::clamp (finiteOrZero (p.strengthPercent) / 100.0f, 0.0f, 1.0f);
    frameSettings.smoothMul = std::isfinite (p.smoothMul) ? std::clamp (p.smoothMul, 0.25f, 4.0f) : 1.0f;
    frameSettings.highCpu = (int) p.engineType > 0;
    frameSettings.dereverb = std::clamp (finiteOrZero (p.dereverbPercent) / 100.0f, 0.0f, 1.0f);
    requestedLow = (int) (p.latencyMode + 0.5f) > 0;
}

void SignalPath::applyLatencyMode (bool low) noexcept
{
    lowActive = low;
    dryDelay = FirLayouts::applyLatencyMode (channelPointers.data(), (int) channelPointers.size(), low);
    fade = 0.0f;
    latency = lowActive ? dryDelay : 0;
    latencyPublished.store (latency, std::memory_order_release);
}

// A latency switch fades out, switches between two blocks and fades back in.
void SignalPath::switchLatencyModeIfRequested() noexcept
{
    if (requestedLow == lowActive && !switchPending)
        return;
    if (!switchPending)
    {
        switchPending = true;
        fadeTarget = 0.0f;
    }
    if (fade <= 0.01f)
    {
        applyLatencyMode (requestedLow);
        switchPending = false;
        fadeTarget = 1.0f;
    }
}

void SignalPath::applyRiseTime() noexcept
{
    if (riseMsApplied == bankRiseMs)
        return;
    riseMsApplied = bankRiseMs;
    bankRise = GainSmoothing::coefficient (0.001 * bankRiseMs, rate);
    setBankRise (onsetFramesLeft > 0 ? onsetRise : bankRise);
}

void SignalPath::setBankRise (float coef) noexcept
{
    for (auto& ch : channels)
    {
        ch->peaking.riseCoef = coef;
        ch->lowBand.riseCoef = coef;
        ch->fir.riseCoef = coef;
    }
}

// Unity is flat in every bank, so no solve is needed; the policy's own targets return with the frame
// update that ends the opening.
void SignalPath::openBanksForOnset (int numCh) noexcept
{
    for (int c = 0; c < numCh; ++c)
    {
        auto& ch = *channels[(size_t) c];
        ch.peaking.targetGain.fill (1.0f);
        ch.lowBand.targetGain.fill (1.0f);
        ch.fir.targetGain.fill (1.0f);
    }
    setBankRise (onsetRise);
}

void SignalPath::runFrameUpdate (int numCh) noexcept
{
    worker.readLatest (frameRecord); // keeps the previous record if no consistent copy could be made
    framePolicy.update (FrameRecordView::of (frameRecord), frameSettings, tonal.tonalGain.data(),
                        channelPointers.data(), numCh);
    if (onsetFramesLeft > 0)
    {
        if (--onsetFramesLeft > 0)
            openBanksForOnset (numCh);
        else
            setBankRise (bankRise);
    }
}

// Slice s of the peaking solve runs at analysis sample (s + 1) * spread / (slices + 1) after the frame
// update, and the other channels take the result after the last.
void SignalPath::continuePeakingSolve (int numCh) noexcept
{
    auto& first = channels[0]->peaking;
    const int done = PeakingCascadeFilterBank::solveSlices - first.solveSlicesLeft();
    if (channels[0]->frameCount * (PeakingCascadeFilterBank::solveSlices + 1) < (done + 1) * solveSpreadSamples)
        return;
    if (first.runSolveSlice())
    {
        for (int c = 1; c < numCh; ++c)
            channels[(size_t) c]->peaking.copyTargetsFrom (first);
        if (onsetFramesLeft > 0)
            openBanksForOnset (numCh);
    }
}

void SignalPath::process (float* const* data, int numHostChannels, int numSamples) noexcept
{
    switchLatencyModeIfRequested();
    applyRiseTime();
    frameSettings.lowLatency = lowActive;
    frameSettings.slicedPeakingSolve = spreadSolve;
    worker.setDereverbAmount (parameters.dereverbPercent);

    const int numCh = std::min (numHostChannels, (int) channels.size());
    if (numSamples > 0 && numCh > 0 && isPrepared())
        processSamples (data, numCh, numSamples);
}

void SignalPath::feedAnalysis (float x, bool offline) noexcept
{
    ++channels[0]->frameCount;
    if (worker.pushSample (x) && offline)
        worker.waitForResult();
}

void SignalPath::processSamples (float* const* data, int numCh, int numSamples) noexcept
{
    auto& first = *channels[0];
    const float monoScale = numCh > 1 ? 1.0f / (float) numCh : 1.0f;
    const bool low = lowActive;
    const bool highCpu = frameSettings.highCpu;
    const bool delta = parameters.delta;
    const bool offline = parameters.offline;

    for (int i = 0; i < numSamples; ++i)
    {
        // A non-finite sample from the host counts as silence everywhere downstream.
        float mono = 0.0f;
        for (int c = 0; c < numCh; ++c)
        {
            float* x = data[c] + i;
            *x = finiteOrZero (*x);
            mono += *x;
        }
        if (numCh > 1)
            mono *= monoScale;

        // The analysis follows levels over seconds (detector envelopes, the worker's input level and
        // network state, the policy's level records): a burst of absurd samples, say 1e20 from a broken
        // plug-in upstream, would stay in them long after it passed. Nothing beyond +12 dBFS is speech,
        // so the analysis tap stops there; the audio itself is left alone.
        const float tap = std::clamp (mono, -analysisLimit, analysisLimit);
        tonal.process (tap);
        // An onset is reported on every sample of its first millisecond or two; while an opening is
        // under way the banks are already open (each frame update reopens them), so only the hold moves.
        // One that barely clears the noise floor holds only until the next frame update: in loud,
        // uneven noise most of those are the noise, and the held frames would let it through.
        if (onsetRelease.process (tap))
        {
            if (onsetFramesLeft == 0)
                openBanksForOnset (numCh);
            onsetFramesLeft =
                std::max (onsetFramesLeft, onsetRelease.clearOfTheFloor() ? onsetHoldFrames : weakOnsetHoldFrames);
        }

        float decimated;
        if (decimator.push (tap, decimated))
        {
            if (resampling)
                resampler.push (decimated, [&] (float y) { feedAnalysis (y, offline); });
            else
                feedAnalysis (decimated, offline);
        }

        if (first.frameCount >= raster::hopSize)
        {
            runFrameUpdate (numCh);
            first.frameCount -= raster::hopSize; // the resampler may have delivered two samples at once
        }
        if (first.peaking.solveSlicesLeft() > 0)
            continuePeakingSolve (numCh);

        // In float the one-pole step stalls a few ulps short of its target (up to 3e-5 below 1 at
        // 192 kHz), so it is snapped there: after a fade-in the output is the input again, exactly.
        fade = fadeTarget + (fade - fadeTarget) * fadeCoef;
        if (std::abs (fade - fadeTarget) < 1e-4f)
            fade = fadeTarget;

        if (!low && highCpu && numCh == 2)
        {
            float l = data[0][i], r = data[1][i];
            PeakingCascadeFilterBank::processPair (first.peaking, channels[1]->peaking, l, r);
            if (!std::isfinite (l) || !std::isfinite (r))
                l = r = recoverPeaking (*channels[0], *channels[1]);
            data[0][i] = (delta ? l - data[0][i] : l) * fade;
            data[1][i] = (delta ? r - data[1][i] : r) * fade;
            continue;
        }

        for (int c = 0; c < numCh; ++c)
        {
            auto& ch = *channels[(size_t) c];
            float* px = data[c] + i;
            const float x = *px;
            float wet, dry = x;
            if (low)
            {
                ch.dryDelay[(size_t) ch.dryDelayIndex] = x;
                wet = ch.fir.process (x);
                dry = ch.dryDelay[(size_t) ((ch.dryDelayIndex - dryDelay) & (ChannelSignalState::dryDelaySize - 1))];
                ch.dryDelayIndex = (ch.dryDelayIndex + 1) & (ChannelSignalState::dryDelaySize - 1);
            }
            else if (highCpu)
            {
                wet = ch.peaking.process (x);
                if (!std::isfinite (wet))
                    wet = recoverPeaking (ch, ch);
            }
            else
                wet = ch.lowBand.process (x);
            *px = (delta ? wet - dry : wet) * fade;
        }
    }
}
