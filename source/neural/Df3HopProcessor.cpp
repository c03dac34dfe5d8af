/*
 * Runs the inference worker's per-hop pipeline. service() first makes a one-time engine load once
 * a full hop is waiting, then drains every complete hop from the hand-off. Each hop has its
 * non-finite samples zeroed and is fed to analysis A. If the engine is loaded and primed,
 * enginePath then chooses between waiting for an onset, treating the hop as silence, or running
 * the network. Otherwise unit band gains are used. publish() copies the resulting gains, powers
 * and flags into the hand-off record between beginPublish and endPublish. The deep-filter history
 * ring and tap table persist across hops, and only enginePath and publish read them.
 */
#include "neural/Df3HopProcessor.h"

#include "neural/TsnFeatures.h"

#include <algorithm>
#include <cmath>
#include <exception>
#include <limits>

// bandOfBin caches bandsB's band index for each deep-filter bin, so publish can look up a bin's
// gain without asking the bank on every hop.
Df3HopProcessor::Df3HopProcessor()
{
    curBandGain.fill (1.0f);
    for (int k = 0; k < dfBins; ++k)
        bandOfBin[(size_t) k] = bandsB.bandOfBin (k);
}

// Stores only the pointer, so the owner keeps the bytes alive. Clearing both flags lets the next
// service() that finds a waiting hop make exactly one new load attempt. A null pointer forces the
// size to 0.
void Df3HopProcessor::registerBlob (const void* data, size_t size) noexcept
{
    blobData = data;
    blobSize = data != nullptr ? size : 0;
    engineLoaded = false;
    initAttempted = false;
}

void Df3HopProcessor::reset() noexcept
{
    analysisA.reset();
    curBandGain.fill (1.0f);
    engine.reset();
    awaitingOnset = true;
    analysisB.reset();
    inputLevel = 0.001f;
    inputGain = 1.0f;
    curPeak = 0.0f;
    // The smoothed FiLM control is set straight to the current target, so the one-pole in
    // enginePath starts there instead of gliding from an older value.
    handOff.filmTarget (filmControl.data());
    // The deep-filter history is cleared so that the taps of the next hops cannot reach spectra
    // from before the reset.
    for (auto& entry : dfHistory)
        entry.fill ({});
    handOff.reset();
}

void Df3HopProcessor::log (const char* line) const noexcept
{
    if (logSink != nullptr)
        logSink (line);
}

// Unlike reset(), this keeps analysis A, the deep-filter history and the hand-off, and it counts
// the reset in engineResets. An inputLevel of 0.001 gives an input gain of exactly 0.001 / 0.001 =
// 1 on the next hop.
void Df3HopProcessor::resetNetworkState() noexcept
{
    engine.reset();
    ++engineResets;
    awaitingOnset = true;
    analysisB.reset();
    inputLevel = 0.001f;
    inputGain = 1.0f;
    curPeak = 0.0f;
    handOff.filmTarget (filmControl.data());
}

void Df3HopProcessor::initialiseIfDue() noexcept
{
    // initAttempted allows one attempt per registration. After a failed load, hops pass through
    // unchanged until registerBlob is called again.
    if (!engineLoaded && !initAttempted && handOff.unread() >= Df3HandOff::hopSize)
        initialise();
}

void Df3HopProcessor::initialise() noexcept
{
    // The flag is set before any failure path returns, so a failed load is not retried on the next
    // wake. Clearing primed makes the first hop after a successful load reset the network state.
    initAttempted = true;
    engineReady = false;
    primed = false;
    if (blobData == nullptr)
    {
        engineLoaded = false;
        log ("[TSL] Lazy-Init: TSN-Blob fehlt/defekt -> Passthrough");
        return;
    }
    try
    {
        const std::string message = engine.loadBlob (blobData, blobSize);
        if (!message.empty())
        {
            error = message;
            engineLoaded = false;
            log ("[TSL] Lazy-Init: TSN-Blob fehlt/defekt -> Passthrough");
            return;
        }
        engine.bindWeights();
        engine.reset();
        engine.prepareOutputs (outputs);
    }
    catch (const std::exception& e)
    {
        // Assigning the message can itself throw while allocating. Inside a noexcept function an
        // escaping exception would terminate, so that exception is swallowed and only the log line
        // and the pass-through state remain.
        try
        {
            error = e.what();
        }
        catch (...)
        {
        }
        engineLoaded = false;
        log ("[TSL] Lazy-Init: TSN-Blob fehlt/defekt -> Passthrough");
        return;
    }
    // At this point engineReady is still false, and it is set only after the state reset, so no
    // hop can reach the engine half-initialised.
    resetNetworkState();
    engineReady = true;
    engineLoaded = true;
    log ("[TSL] Lazy-Init: TSN-Engine geladen (erster Frame)");
}

void Df3HopProcessor::service() noexcept
{
    initialiseIfDue();
    // Loops until takeHop finds no complete hop, so a late wake-up works off the whole backlog in
    // one call.
    while (processHop())
    {
    }
}

bool Df3HopProcessor::processHop() noexcept
{
    if (!handOff.takeHop (hop.data()))
        return false;
    // A non-finite sample would poison the network's recurrent state until the next reset.
    for (float& v : hop)
        v = std::isfinite (v) ? v : 0.0f;

    // The first hop after a successful load resets the recurrent state once. primed then stays
    // true until initialise() clears it again.
    if (!primed && engineReady)
    {
        primed = true;
        resetNetworkState();
    }

    // Analysis A is fed the ungained input on every hop, with or without an engine. The published
    // input power therefore always follows the raw signal.
    analysisA.push (hop.data(), Df3HandOff::hopSize);

    if (primed && engineReady)
    {
        enginePath (hop.data());
    }
    else
    {
        // This is the pass-through result: with curDfActive at 0, publish computes the output
        // power as input power times a gain of 1 squared, which equals the input power.
        curBandGain.fill (1.0f);
        curDfActive = 0;
        curVad = 0.3f;
    }
    publish();
    return true;
}

void Df3HopProcessor::enginePath (const float* x) noexcept
{
    // Deep-filter history: the newest analysis A spectrum, bins 0 to 255.
    dfNewest = (dfNewest + 1) % dfOrder;
    for (int k = 0; k < dfBins; ++k)
        dfHistory[(size_t) dfNewest][(size_t) k] = {analysisA.re[(size_t) k], analysisA.im[(size_t) k]};

    // Input level (slow peak hold of the RMS) and the gain that lifts quiet input towards -60 dBFS.
    float hopPeak = 0.0f;
    // Accumulated in double so that the sum of squares keeps its precision across the hop before
    // the square root.
    double energy = 0.0;
    for (int n = 0; n < Df3HandOff::hopSize; ++n)
    {
        hopPeak = std::max (hopPeak, std::abs (x[n]));
        energy += (double) x[n] * x[n];
    }
    curPeak = hopPeak;
    const float rms = (float) std::sqrt (energy / Df3HandOff::hopSize);
    // A peak hold that decays by a factor of 0.9672 per hop. After a loud passage, the held level
    // halves in about 21 hops, since 0.9672^21 is about 0.496.
    inputLevel = std::max (inputLevel * 0.9672f, rms);
    // The gain is 0.001 divided by the held level, limited to the range 1 to 100. A level of
    // 0.0001 gives a gain of 10. A level of 0.00001 or below is capped at 100. Any level of 0.001
    // or above gives 1.
    inputGain = std::clamp (0.001f / std::max (inputLevel, 1e-9f), 1.0f, 100.0f);
    const float* w = x;
    // The gained copy is made only when the gain exceeds 1. hopPeak is scaled too, so both the
    // silence and the onset decisions below are taken after the gain.
    if (inputGain > 1.0f)
    {
        for (int n = 0; n < Df3HandOff::hopSize; ++n)
            gained[(size_t) n] = x[n] * inputGain;
        hopPeak *= inputGain;
        w = gained.data();
    }

    // Tap 0 set to 1 with all other taps at 0 makes dfOut equal to the newest analysis A spectrum.
    // Together with unit band gains, the hop passes unchanged.
    const auto identityFilter = [this]
    {
        curBandGain.fill (1.0f);
        for (auto& taps : dfCoefs)
        {
            taps.fill ({});
            taps[0] = 1.0f;
        }
    };

    // If the network does not run, this default maps to a voice-activity value of exactly 0 at the
    // end of the method.
    float speech = -15.0f;
    // Stays at hopSize when no sample reaches the threshold.
    int firstLoud = Df3HandOff::hopSize;
    for (int n = 0; n < Df3HandOff::hopSize; ++n)
        if (std::abs (w[n]) >= silenceThreshold)
        {
            firstLoud = n;
            break;
        }

    // This applies only while awaiting an onset. For example, if the first loud sample sits at
    // index 100, which is at least 48, the hop is passed unchanged and awaitingOnset stays true. A
    // later hop that is loud from index 0 then goes to the network.
    if (awaitingOnset && hopPeak >= silenceThreshold && firstLoud >= onsetIndex)
    {
        // The sound starts late in this hop: wait for a hop that starts with it.
        identityFilter();
        curSilent = 0;
    }
    else if (!(hopPeak >= silenceThreshold))
    {
        awaitingOnset = true;
        // Saturates instead of overflowing during very long silence.
        if (silentHops < std::numeric_limits<int>::max())
            ++silentHops;
        // The equality test makes the reset fire only once per stretch of silence, on its 50th
        // hop. silentHops returns to 0 only when the network runs.
        if (silentHops == silentHopsBeforeReset)
        {
            engine.reset();
            ++engineResets;
            analysisB.reset();
            // This takes effect on the next hop: the gain then starts again from 1 instead of from
            // the level held before the silence.
            inputLevel = 0.001f;
        }
        identityFilter();
        curSilent = 1;
    }
    else
    {
        silentHops = 0;
        awaitingOnset = false;
        curSilent = 0;

        // Analysis B sees the gained input, and its previous half-frame advances only on network
        // hops. After a silence, the window's older half is the last network hop, or zeros if the
        // long-silence reset ran.
        const float* specB = analysisB.analyse (w);
        float target[4];
        handOff.filmTarget (target);
        // The two coefficients sum to 1, so a constant target is reached without any overall
        // scaling.
        for (size_t i = 0; i < 4; ++i)
            filmControl[i] = 0.18126923f * target[i] + 0.8187308f * filmControl[i]; // one pole, 5 hops
        engine.process (specB, filmControl.data(), outputs);
        ++networkHops;

        // The network's band gains are spread to per-bin gains and then pooled into the bands of
        // bandsB, with the B spectrum as a further input. The result replaces curBandGain.
        tsn::maskToBinGains (outputs.gains.data(), engine.erbRows(), engine.binNormWeights(), binGains.data());
        tsn::poolBandGains (binGains.data(), specB, bandsB, curBandGain.data());
        for (int k = 0; k < dfBins; ++k)
            for (int t = 0; t < dfOrder; ++t)
            {
                // The taps are stored bin-major, then by tap, then as a (re, im) pair. For
                // example, bin 2 tap 3 starts at index (2 * 5 + 3) * 2 = 26.
                const size_t i = ((size_t) k * dfOrder + (size_t) t) * 2;
                dfCoefs[(size_t) k][(size_t) t] = {outputs.coefs[i], outputs.coefs[i + 1]};
            }
        // This maps the network's value onto -15 to 35; the end of the method maps it back, so
        // curVad equals outputs.vad clamped to the range 0 to 1.
        speech = 50.0f * outputs.vad - 15.0f;
    }

    // Deep filter: tap t applies to the spectrum t hops back.
    for (int k = 0; k < dfBins; ++k)
    {
        // Tap t multiplies the history entry at (dfNewest - t + 5) % 5. For example, with dfNewest
        // at 1, tap 3 reads slot 3, the spectrum three hops back.
        std::complex<float> sum{};
        for (int t = 0; t < dfOrder; ++t)
            sum +=
                dfCoefs[(size_t) k][(size_t) t] * dfHistory[(size_t) ((dfNewest - t + dfOrder) % dfOrder)][(size_t) k];
        dfOut[(size_t) k] = sum;
    }
    curGainFloor = 0.0f;
    // Every branch of enginePath sets this flag. publish therefore reports dfOut's power on every
    // hop the engine path handles, including the silence and onset-wait hops.
    curDfActive = 1;
    curVad = std::clamp ((speech + 15.0f) / 50.0f, 0.0f, 1.0f);
}

void Df3HopProcessor::publish() noexcept
{
    FrameResult& r = handOff.beginPublish();
    r.bandGain = curBandGain;
    // The input power covers all analysis bins, but the output power and aligned input power below
    // are filled only for the first dfBins bins.
    for (int k = 0; k < analysis::numBins; ++k)
        r.inPower[(size_t) k] =
            analysisA.re[(size_t) k] * analysisA.re[(size_t) k] + analysisA.im[(size_t) k] * analysisA.im[(size_t) k];
    for (int k = 0; k < dfBins; ++k)
    {
        const float in = r.inPower[(size_t) k];
        const float g = r.bandGain[(size_t) bandOfBin[(size_t) k]];
        r.outPower[(size_t) k] = curDfActive ? std::norm (dfOut[(size_t) k]) : in * g * g;
        r.inPowerAligned[(size_t) k] = in;
    }
    r.vad = curVad;
    r.gainFloor = curGainFloor;
    r.dfActive = curDfActive;
    r.silent = curSilent;
    r.peak = curPeak;
    handOff.endPublish();
}
