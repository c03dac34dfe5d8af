#pragma once

#include "dsp/AntiAliasDecimator.h"
#include "dsp/WorkerPort.h"
#include "neural/SpectralAnalysis.h"
#include "raster/ErbBank.h"

#include <deque>
#include <vector>

/** Stands where the network's worker stands, but publishes ideal gains computed from the clean and
    noise signals that make up the mixture: the ceiling of what the audio-thread path can do with
    perfect gains.

    Per hop it analyses mixture, clean and noise exactly as the worker analyses the mixture (48 kHz,
    960-point window, 480-sample hop) and publishes the ideal ratio mask sqrt(S^2 / (S^2 + N^2)): per
    bin for the deep-filter bins, pooled by power over each of the 32 bands for the band gains. The
    record of hop t is published after hop t + lag, so the path applies it lag hops later than it
    would apply the network's (0: the same timing as an offline bounce with the network).

    Synchronous: everything happens inside pushSample, so a render is deterministic. */
class OracleWorker : public WorkerPort
{
public:
    /** clean and noise: mono host-rate signals aligned with the mixture the path will be fed. */
    OracleWorker (std::vector<float> clean, std::vector<float> noise, double hostRate, int lagHops);

    bool pushSample (float x) noexcept override;
    void waitForResult() noexcept override {}
    bool readLatest (FrameResult& out) noexcept override;
    void setDereverbAmount (float) noexcept override {}

private:
    FrameResult makeRecord() noexcept;

    std::vector<float> clean, noise;
    size_t hostPos = 0;
    int factor = 1;
    AntiAliasDecimator cleanDecimator, noiseDecimator; // in step with the path's own decimator
    std::vector<float> mixHop, cleanHop, noiseHop;
    DeepFilterEngine mixA, cleanA, noiseA;
    ErbBank bands = ErbBank::build();
    int lag = 0;
    std::deque<FrameResult> pending;
    FrameResult latest = FrameResult::initial();
    float cleanPeakDb = -120.0f;
};
