#pragma once

#include "neural/Df3HandOff.h"
#include "neural/SpectralAnalysis.h"
#include "neural/TsnEngine.h"
#include "raster/ErbBank.h"

#include <array>
#include <complex>
#include <cstddef>
#include <string>

/** Everything the inference thread does per hop, without the thread: lazy loading of the weights blob,
    the silence / onset / network state machine, input gain, network, band pooling, deep filter and
    publishing. The thread wrapper (Df3InferenceWorker) calls service() whenever it wakes; tests call
    it directly.

    The owner must keep the registered blob alive and unchanged until the next registerBlob(). */
class Df3HopProcessor
{
public:
    Df3HopProcessor();

    /** The hand-off shared with the audio thread. */
    Df3HandOff handOff;

    //==============================================================================
    // Preparation (worker stopped)

    /** Registers the weights blob for lazy loading on the next hop (null or empty: no engine). */
    void registerBlob (const void* data, size_t size) noexcept;

    /** Resets the hop state, the engine's recurrent state and the hand-off (ring and records). */
    void reset() noexcept;

    //==============================================================================
    // Worker thread

    /** Lazy initialisation when due, then every complete hop in the ring. */
    void service() noexcept;

    /** Loads the engine if no attempt was made since registration and a hop is waiting. */
    void initialiseIfDue() noexcept;

    /** Processes one hop if a complete one is unread; false otherwise. */
    bool processHop() noexcept;

    /** Receives the diagnostic lines of lazy loading (null: none). Set before the worker starts. */
    void setLogSink (void (*sink) (const char*)) noexcept { logSink = sink; }

    //==============================================================================
    // Diagnostics

    const std::string& lastError() const noexcept { return error; }
    /** The 32-band bank of analysis A: the bands that bandGain describes (for the audio filters). */
    const ErbBank& analysisBank() const noexcept { return analysisA.bank; }
    bool isEngineReady() const noexcept { return engineReady; }
    float currentInputGain() const noexcept { return inputGain; }
    int consecutiveSilentHops() const noexcept { return silentHops; }
    /** Engine resets made by the hop logic (priming, initialisation, long silence). */
    int engineResetCount() const noexcept { return engineResets; }
    /** Network calls since construction. */
    int networkHopCount() const noexcept { return networkHops; }
    const tsn::Outputs& networkOutputs() const noexcept { return outputs; }

    static constexpr float silenceThreshold = 0.0003f; ///< about -70.5 dBFS, after the input gain
    static constexpr int onsetIndex = 48;              ///< sound starting this late in a hop waits a hop
    static constexpr int silentHopsBeforeReset = 50;   ///< half a second
    static constexpr int dfOrder = 5;
    static constexpr int dfBins = raster::numFineBins;

private:
    void initialise() noexcept;
    void resetNetworkState() noexcept;
    void enginePath (const float* x) noexcept;
    void publish() noexcept;
    void log (const char* line) const noexcept;

    tsn::TsnEngine engine;
    tsn::Outputs outputs;
    DeepFilterEngine analysisA;
    NetworkAnalysis analysisB;
    ErbBank bandsB = ErbBank::build();
    std::array<int, dfBins> bandOfBin{};

    const void* blobData = nullptr;
    size_t blobSize = 0;
    bool engineLoaded = false, initAttempted = false;
    bool engineReady = false, primed = false, awaitingOnset = true;
    int silentHops = 0;
    float inputLevel = 0.001f, inputGain = 1.0f;
    std::array<float, 4> filmControl{1.0f, 1.0f, 0.5f, 0.5f};

    std::array<float, Df3HandOff::hopSize> hop{}, gained{};
    std::array<float, analysis::numBins> binGains{};
    std::array<std::array<std::complex<float>, dfBins>, dfOrder> dfHistory{}; // ring, newest at dfNewest
    int dfNewest = 0;
    std::array<std::array<std::complex<float>, dfOrder>, dfBins> dfCoefs{};
    std::array<std::complex<float>, dfBins> dfOut{};

    std::array<float, ErbBank::numBands> curBandGain{};
    float curVad = 0.3f, curPeak = 0.0f, curGainFloor = 0.5f;
    uint8_t curSilent = 0, curDfActive = 0;

    std::string error;
    void (*logSink) (const char*) = nullptr;
    int engineResets = 0, networkHops = 0;
};
