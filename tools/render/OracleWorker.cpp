/*
 * Computes ideal oracle frame results from known clean and noise signals, alongside the mixed
 * signal the processing path sees. Each pushSample call takes one analysis-rate mix sample and
 * consumes factor host-rate samples of clean and noise through matching decimators. Every
 * raster::hopSize samples, the three hops are pushed into mixA, cleanA and noiseA, whose re and im
 * arrays makeRecord reads to build a FrameResult. Records wait in a queue until more than lag are
 * held, so readLatest returns results delayed by lag hops.
 */
#include "OracleWorker.h"

#include "raster/Raster.h"

#include <algorithm>
#include <cmath>

// A negative lag is clamped to 0, and the decimation factor is at least 1.
OracleWorker::OracleWorker (std::vector<float> c, std::vector<float> n, double hostRate, int lagHops) :
    clean (std::move (c)), noise (std::move (n)), lag (std::max (0, lagHops))
{
    factor = std::max (1, AntiAliasDecimator::factorForRate (hostRate));
    cleanDecimator.prepare (hostRate, factor);
    noiseDecimator.prepare (hostRate, factor);
    mixHop.reserve (raster::hopSize);
    cleanHop.reserve (raster::hopSize);
    noiseHop.reserve (raster::hopSize);
}

bool OracleWorker::pushSample (float x) noexcept
{
    // The path pushes one analysis sample per `factor` host samples; decimate clean and noise alike.
    float c = 0.0f, n = 0.0f;
    for (int i = 0; i < factor; ++i, ++hostPos)
    {
        // Past the end of the clean or noise vectors, zeros are fed.
        const float hc = hostPos < clean.size() ? clean[hostPos] : 0.0f;
        const float hn = hostPos < noise.size() ? noise[hostPos] : 0.0f;
        cleanDecimator.push (hc, c);
        noiseDecimator.push (hn, n);
    }
    mixHop.push_back (std::isfinite (x) ? x : 0.0f);
    cleanHop.push_back (c);
    noiseHop.push_back (n);
    // Returns false until a hop is full, then true on every completed hop, even while records are
    // still held back by lag.
    if ((int) mixHop.size() < raster::hopSize)
        return false;

    mixA.push (mixHop.data(), raster::hopSize);
    cleanA.push (cleanHop.data(), raster::hopSize);
    noiseA.push (noiseHop.data(), raster::hopSize);
    pending.push_back (makeRecord());
    mixHop.clear();
    cleanHop.clear();
    noiseHop.clear();
    // With lag 2, the first two hops only fill the queue, and the third hop moves the first record
    // into latest.
    if ((int) pending.size() > lag)
    {
        latest = pending.front();
        pending.pop_front();
    }
    return true;
}

bool OracleWorker::readLatest (FrameResult& out) noexcept
{
    // Copies whatever latest holds and always reports success.
    out = latest;
    return true;
}

FrameResult OracleWorker::makeRecord() noexcept
{
    FrameResult r = FrameResult::initial();
    std::array<float, raster::numBins> s2{}, n2{};
    double cleanEnergy = 0.0;
    for (int k = 0; k < raster::numBins; ++k)
    {
        const size_t i = (size_t) k;
        r.inPower[i] = mixA.re[i] * mixA.re[i] + mixA.im[i] * mixA.im[i];
        s2[i] = cleanA.re[i] * cleanA.re[i] + cleanA.im[i] * cleanA.im[i];
        n2[i] = noiseA.re[i] * noiseA.re[i] + noiseA.im[i] * noiseA.im[i];
        cleanEnergy += s2[i];
    }
    for (int b = 0; b < raster::numBands; ++b)
    {
        double s = 0.0, t = 0.0;
        for (int k = bands.start[(size_t) b]; k < bands.start[(size_t) b] + bands.width[(size_t) b]; ++k)
        {
            s += s2[(size_t) k];
            t += s2[(size_t) k] + n2[(size_t) k];
        }
        // Band gain is sqrt(clean energy / (clean + noise energy)), e.g. s=3, t=4 gives about
        // 0.866. Bands with no energy get 1.
        r.bandGain[(size_t) b] = t > 1e-20 ? (float) std::sqrt (s / t) : 1.0f;
    }
    for (int k = 0; k < raster::numFineBins; ++k)
    {
        const size_t i = (size_t) k;
        const float t = s2[i] + n2[i];
        // Per-bin power mask over the first numFineBins bins; bins with no energy pass unchanged.
        const float mask2 = t > 1e-20f ? s2[i] / t : 1.0f;
        r.outPower[i] = mask2 * r.inPower[i];
        r.inPowerAligned[i] = r.inPower[i];
    }

    float peak = 0.0f;
    // makeRecord runs before mixHop is cleared, so this is the peak of the hop just completed.
    for (float v : mixHop)
        peak = std::max (peak, std::abs (v));
    // Voice activity from the clean signal: within 40 dB of its loudest hop so far.
    const float cleanDb = 10.0f * std::log10 ((float) cleanEnergy + 1e-20f);
    // The running maximum never decays. Example: after a loudest hop of -10 dB, a hop at -55 dB
    // gets vad 0, and a hop at or below -100 dB is never active.
    cleanPeakDb = std::max (cleanPeakDb, cleanDb);
    r.vad = cleanDb > cleanPeakDb - 40.0f && cleanDb > -100.0f ? 1.0f : 0.0f;
    r.gainFloor = 0.0f;
    r.dfActive = 1;
    r.silent = peak < 0.0003f ? 1 : 0;
    r.peak = peak;
    return r;
}
