#pragma once

#include "dsp/AnalysisResampler.h"
#include "dsp/AntiAliasDecimator.h"
#include "dsp/ChannelSignalState.h"
#include "dsp/FrameGainPolicy.h"
#include "dsp/OnsetRelease.h"
#include "dsp/TonalBandDetector.h"
#include "dsp/WorkerPort.h"
#include "raster/ErbBank.h"
#include "raster/FrameResult.h"

#include <atomic>
#include <memory>
#include <vector>

/** The plug-in's parameters as the host holds them (plain values); SignalPath::setParameters()
    checks and converts them, so any value, non-finite ones included, is safe. */
struct SignalPathParameters
{
    float strengthPercent = 100.0f; ///< 0..100
    float smoothMul = 1.0f;         ///< 0.25..4
    float engineType = 0.0f;        ///< 0 LOW CPU, 1 HIGH CPU
    float dereverbPercent = 0.0f;   ///< 0..100
    float latencyMode = 0.0f;       ///< 0 ZERO, 1 LOW
    bool delta = false;             ///< output what the path takes away instead of the result
    bool offline = false;           ///< rendering: every hop waits for the worker's result
};

/** The whole audio-thread path of one plug-in instance, for all channels: the mono analysis tap
    (decimated to 48 kHz) into the worker, the tonal detector, the frame gain policy once per 480
    analysis samples, the filter bank of the chosen engine per channel (first-order split, peaking
    cascade with its solver, or the linear-phase FIR bank with its dry delay), the fades around a
    latency switch and the latency that results.

    The peaking solver's iterations are spread over the 128 analysis samples (2.7 ms) after the frame
    update, so that the block completing a frame does not carry the whole solve (at 64-sample blocks it
    would cost twice the mean block), and the cascade's new gains arrive then, at the same sample
    whatever the block size. spreadPeakingSolve (false) solves in the frame's block instead.

    At the first sound after a pause (OnsetRelease) the banks open towards unity within about 1 ms
    and stay open until the third frame update after it (20–30 ms): the frame gains come from hops the
    worker has finished, and after a pause the network needs a few of them to trust a voice again, so
    alone they would meet the first tens of milliseconds of a word with the pause's cut. An onset that
    stands only a little above the noise floor (OnsetRelease::clearOfTheFloor) opens them only until the
    next frame update.

    Threads: prepare() and release() on the message thread while the audio thread is stopped (the shell
    stops the worker around them); setParameters() and process() on the audio thread; the const getters
    from the audio thread, or from tests while nothing processes. latencyToReport() from any thread. */
class SignalPath
{
public:
    explicit SignalPath (WorkerPort& worker);

    /** Builds the channel records and banks for the rate and clears every state. At rates other than
        44.1, 48, 88.2, 96, 176.4 and 192 kHz rateSupported() is false and the shell passes the audio
        through. */
    void prepare (double sampleRate, int maximumBlockSize, int numChannels);

    /** Drops the readiness of the channels: process() then passes audio through until prepared again. */
    void release() noexcept;

    void setParameters (const SignalPathParameters& p) noexcept;

    /** Spreads the HIGH CPU solve over the solveSpreadSamples after its frame (see the class note). */
    void spreadPeakingSolve (bool on) noexcept { spreadSolve = on; }

    /** Analysis samples (48 kHz) over which a spread solve runs: its slices fall at equal steps, the
        last (and the new section targets) at solveSpreadSamples * slices / (slices + 1) after the frame
        update. */
    static constexpr int solveSpreadSamples = 144;

    /** Processes numChannels host channels in place; extra channels beyond those prepared are not
        touched. Non-finite input samples count as silence. */
    void process (float* const* channels, int numChannels, int numSamples) noexcept;

    //==============================================================================
    bool isPrepared() const noexcept { return prepared && !channels.empty(); }
    bool rateSupported() const noexcept { return supported; }
    int latencySamples() const noexcept { return latency; }
    int latencyToReport() const noexcept { return latencyPublished.load (std::memory_order_acquire); }
    bool lowLatencyActive() const noexcept { return lowActive; }
    int firDelay() const noexcept { return dryDelay; }
    float fadeLevel() const noexcept { return fade; }
    int decimationFactor() const noexcept { return decimator.decimationFactor; }
    int numChannels() const noexcept { return (int) channels.size(); }
    const ChannelSignalState& channel (int c) const noexcept { return *channels[(size_t) c]; }
    const FrameGainPolicy& policy() const noexcept { return framePolicy; }

    /** Channel 0's smoothed mid-band gain (0 when not prepared): what the voice meter shows. */
    float speechGain() const noexcept { return isPrepared() ? channels[0]->midGainSmooth : 0.0f; }

private:
    void switchLatencyModeIfRequested() noexcept;
    void applyLatencyMode (bool low) noexcept;
    void applyRiseTime() noexcept;
    void runFrameUpdate (int numCh) noexcept;
    void continuePeakingSolve (int numCh) noexcept;
    void processSamples (float* const* data, int numCh, int numSamples) noexcept;
    void feedAnalysis (float x, bool offline) noexcept;
    void openBanksForOnset (int numCh) noexcept;
    void setBankRise (float coef) noexcept;

    WorkerPort& worker;
    ErbBank erbBank = ErbBank::build();
    std::vector<std::unique_ptr<ChannelSignalState>> channels;
    std::vector<ChannelSignalState*> channelPointers;
    AntiAliasDecimator decimator;
    AnalysisResampler resampler;
    bool resampling = false; ///< 44.1 kHz family: decimated to 44.1 kHz, then resampled to 48 kHz
    TonalBandDetector tonal;
    FrameGainPolicy framePolicy;
    FrameResult frameRecord = FrameResult::initial();

    SignalPathParameters parameters;
    FrameGainSettings frameSettings;
    bool requestedLow = false;
    bool spreadSolve = true;

    double rate = 48000.0;
    bool prepared = false;
    bool supported = true;
    bool lowActive = false;
    int latency = 0;
    int dryDelay = 0;
    std::atomic<int> latencyPublished{0};
    float riseMsApplied = -1.0f;
    float bankRise = 0.0f;  ///< the banks' rise coefficient outside an onset
    float onsetRise = 0.0f; ///< and while they open for one
    OnsetRelease onsetRelease;
    /** Frame updates until an onset's opening ends (0: none under way). */
    int onsetFramesLeft = 0;
    static constexpr int onsetHoldFrames = 3;
    static constexpr int weakOnsetHoldFrames = 1; ///< an onset that barely clears the noise floor
    bool switchPending = false;
    float fade = 1.0f;
    float fadeTarget = 1.0f;
    float fadeCoef = 0.0f;
};
