/*
 * Drives Df3HopProcessor one hop at a time: each 480-sample hop is pushed into its handOff,
 * service processes it, and the published FrameResult is read back. The tests cover the unity
 * fallback without weights, damaged blobs and recovery after reset, and network results checked
 * against a separate analysis. They also cover silence and onset gating, non-finite input, and the
 * input gain that lifts quiet signals. All good-blob tests share one generated weight blob.
 */
#include "neural/Df3HopProcessor.h"
#include "BlobWriter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <functional>
#include <memory>
#include <random>

namespace
{
using Hop = std::vector<float>;

const std::vector<uint8_t>& weightsBlob()
{
    // Built once and kept static, so every test and the fresh processor below load identical
    // weights.
    static const auto bytes = tsn::randomWeightBlob (21, 0xABCDu).bytes();
    return bytes;
}

Hop noiseHop (float amplitude, unsigned seed)
{
    std::mt19937 rng (seed);
    std::uniform_real_distribution<float> u (-amplitude, amplitude);
    Hop h (480);
    for (float& v : h)
        v = u (rng);
    return h;
}

Hop sineHop (float rms)
{
    Hop h (480);
    // At 48 kHz one 1 kHz period is 48 samples, and a peak of rms·√2 gives the requested RMS.
    for (size_t n = 0; n < h.size(); ++n) // 1 kHz: exactly ten periods per hop
        h[n] = rms * std::sqrt (2.0f) * (float) std::sin (2.0 * M_PI * 1000.0 * (double) n / 48000.0);
    return h;
}

/** Zeros, then loud noise from sample `start` on. */
Hop lateHop (int start)
{
    Hop h = noiseHop (0.05f, 77);
    for (int n = 0; n < start; ++n)
        h[(size_t) n] = 0.0f;
    // Forcing the sample at start to 0.05 puts the onset exactly there, whatever the noise holds
    // at that index.
    h[(size_t) start] = 0.05f;
    return h;
}

class HopProcessor : public testing::Test
{
protected:
    void SetUp() override { proc->registerBlob (weightsBlob().data(), weightsBlob().size()); }

    /** Pushes one hop, lets the worker run and returns the record it published. */
    FrameResult run (const Hop& hop)
    {
        for (float v : hop)
            proc->handOff.push (v);
        // service handles the pushed hop before returning, so the following read sees its record.
        proc->service();
        FrameResult r;
        EXPECT_TRUE (proc->handOff.readLatest (r));
        return r;
    }

    static void expectUnity (const FrameResult& r)
    {
        for (float g : r.bandGain)
            ASSERT_EQ (g, 1.0f);
    }

    std::unique_ptr<Df3HopProcessor> proc = std::make_unique<Df3HopProcessor>();
};

// Without a blob each record is the fallback: unity gains, vad 0.3, gainFloor 0.5 and dfActive 0.
// Input power is still measured and passed through as output power, and a missing blob leaves
// lastError empty.
TEST_F (HopProcessor, WithoutBlobEveryRecordIsTheUnityFallback)
{
    proc->registerBlob (nullptr, 0);
    for (int i = 1; i <= 4; ++i)
    {
        const auto r = run (noiseHop (0.1f, (unsigned) i));
        expectUnity (r);
        EXPECT_EQ (r.vad, 0.3f);
        EXPECT_EQ (r.dfActive, 0);
        EXPECT_EQ (r.silent, 0);
        EXPECT_EQ (r.peak, 0.0f);
        EXPECT_EQ (r.gainFloor, 0.5f);
        EXPECT_EQ (r.sequence, i);
        EXPECT_GT (r.inPower[10], 0.0f);
        EXPECT_EQ (r.outPower[10], r.inPower[10]);
        EXPECT_EQ (r.inPowerAligned[10], r.inPower[10]);
    }
    EXPECT_FALSE (proc->isEngineReady());
    EXPECT_EQ (proc->lastError(), "");
}

struct DamageCase
{
    const char* name;
    std::function<std::vector<uint8_t>()> make;
    const char* error;
};

// Each case damages the shared blob in a different way and names the exact error text the
// processor reports.
const DamageCase damageCases[] = {
    {"WrongMagic",
     []
     {
         auto b = weightsBlob();
         // Index 3 is the last byte of the magic, which the error echoes back.
         b[3] = 'X';
         return b;
     },
     "falsches Magic: TSNX"},
    {"Truncated",
     []
     {
         auto b = weightsBlob();
         b.resize (b.size() - 1);
         return b;
     },
     "Tensor-Daten defekt/abgeschnitten: smoother.lin.weight"},
    {"MissingTensor",
     []
     {
         auto w = tsn::randomWeightBlob (21);
         w.tensors.pop_back(); // the last name in byte order
         return w.bytes();
     },
     "Tensor fehlt im Blob: smoother.lin.weight"},
};

class DamagedBlob : public testing::TestWithParam<DamageCase>
{
};

TEST_P (DamagedBlob, KeepsTheReasonFallsBackAndRecoversAfterTheNextPreparation)
{
    auto proc = std::make_unique<Df3HopProcessor>();
    const auto bytes = GetParam().make();
    proc->registerBlob (bytes.data(), bytes.size());
    FrameResult r;
    // Both hops fall back to unity, and the error text stays the same.
    for (int i = 0; i < 2; ++i)
    {
        for (float v : noiseHop (0.1f, 3))
            proc->handOff.push (v);
        proc->service();
        ASSERT_TRUE (proc->handOff.readLatest (r));
        EXPECT_EQ (r.dfActive, 0);
        EXPECT_EQ (r.vad, 0.3f);
        EXPECT_EQ (r.bandGain[0], 1.0f);
    }
    EXPECT_EQ (proc->lastError(), GetParam().error);
    EXPECT_FALSE (proc->isEngineReady());

    // The next preparation registers a good blob: the first hop loads it.
    proc->reset();
    proc->registerBlob (weightsBlob().data(), weightsBlob().size());
    for (float v : noiseHop (0.1f, 3))
        proc->handOff.push (v);
    proc->service();
    ASSERT_TRUE (proc->handOff.readLatest (r));
    EXPECT_TRUE (proc->isEngineReady());
    EXPECT_EQ (r.dfActive, 1);
    EXPECT_EQ (r.sequence, 1);
    EXPECT_EQ (r.gainFloor, 0.0f);
}

INSTANTIATE_TEST_SUITE_P (Table, DamagedBlob, testing::ValuesIn (damageCases),
                          [] (const testing::TestParamInfo<DamageCase>& info)
                          { return std::string (info.param.name); });

TEST_F (HopProcessor, NetworkHopPublishesEngineResultsAndTheDeepFilteredSpectrum)
{
    // Analysis A of the test's own, to check the deep filter's taps against the spectra they apply to.
    auto a = std::make_unique<DeepFilterEngine>();
    std::vector<std::vector<std::complex<float>>> spectra;
    FrameResult r;
    // Seven hops are run; the test's own engine records the 256-bin spectrum of each, so the deep
    // filter can be recomputed.
    for (unsigned i = 0; i < 7; ++i)
    {
        const Hop hop = noiseHop (0.05f, 100 + i);
        a->push (hop.data(), 480);
        spectra.emplace_back();
        for (int k = 0; k < 256; ++k)
            spectra.back().emplace_back (a->re[(size_t) k], a->im[(size_t) k]);
        r = run (hop);
    }
    EXPECT_EQ (proc->networkHopCount(), 7);
    EXPECT_EQ (r.dfActive, 1);
    EXPECT_EQ (r.silent, 0);
    EXPECT_EQ (r.gainFloor, 0.0f);
    EXPECT_FLOAT_EQ (r.vad, proc->networkOutputs().vad);
    EXPECT_GT (r.peak, 0.04f);
    const auto& coefs = proc->networkOutputs().coefs;
    for (int k = 0; k < 256; ++k)
    {
        std::complex<double> sum;
        for (int t = 0; t < 5; ++t)
        {
            // coefs hold five taps per bin as interleaved real and imaginary parts: tap t of bin k
            // sits at (k·5 + t)·2, so bin 1, tap 2 is at 14. Tap t multiplies the spectrum from t
            // hops back.
            const size_t i = ((size_t) k * 5 + (size_t) t) * 2;
            sum += std::complex<double> (coefs[i], coefs[i + 1]) *
                   std::complex<double> (spectra[spectra.size() - 1 - (size_t) t][(size_t) k]);
        }
        // The tolerance is 1e-4 relative, with a 1e-12 floor for bins whose power is near zero.
        EXPECT_NEAR (r.outPower[(size_t) k], std::norm (sum), 1e-4 * std::norm (sum) + 1e-12) << k;
        EXPECT_FLOAT_EQ (r.inPowerAligned[(size_t) k], std::norm (spectra.back()[(size_t) k]));
    }
    // Network gains must lie strictly between 0 and 1.
    for (float g : r.bandGain)
    {
        EXPECT_GT (g, 0.0f);
        EXPECT_LT (g, 1.0f);
    }
}

TEST_F (HopProcessor, SilenceAfterSpeechPublishesUnityAndResetsTheEngineOnceAtFifty)
{
    run (noiseHop (0.05f, 1));
    const int resetsBefore = proc->engineResetCount();
    const Hop silence (480, 0.0f);
    // Silent hops bypass the network, so the count stays at 1, and publish unity with silent 1 and
    // vad 0. The engine reset comes once, on the 50th silent hop, and never again during the run.
    for (int i = 1; i <= 100; ++i)
    {
        const auto r = run (silence);
        expectUnity (r);
        EXPECT_EQ (r.silent, 1);
        EXPECT_EQ (r.vad, 0.0f);
        EXPECT_EQ (r.dfActive, 1);
        EXPECT_EQ (r.outPower, r.inPowerAligned); // identity filter
        EXPECT_EQ (proc->engineResetCount(), resetsBefore + (i >= 50 ? 1 : 0)) << "after silent hop " << i;
    }
    EXPECT_EQ (proc->networkHopCount(), 1);

    // After the reset the network starts afresh: the same hop gives what a new worker gives.
    const Hop speech = noiseHop (0.05f, 2);
    const auto afterSilence = run (speech);
    // A new processor on the same blob serves as the reference for a network started afresh.
    auto fresh = std::make_unique<Df3HopProcessor>();
    fresh->registerBlob (weightsBlob().data(), weightsBlob().size());
    for (float v : speech)
        fresh->handOff.push (v);
    fresh->service();
    FrameResult first;
    ASSERT_TRUE (fresh->handOff.readLatest (first));
    for (int b = 0; b < 32; ++b)
        EXPECT_NEAR (afterSilence.bandGain[(size_t) b], first.bandGain[(size_t) b], 1e-4) << b;
    EXPECT_NEAR (afterSilence.vad, first.vad, 1e-4);
}

TEST_F (HopProcessor, SoundStartingAtIndex48WaitsAHopWhile47RunsTheNetwork)
{
    // Coming out of silence, sound starting at sample 48 of the hop keeps the network idle and
    // publishes unity with vad 0 but silent 0. A start at sample 47 runs the network.
    run (Hop (480, 0.0f)); // silence: waiting for an onset
    const auto late = run (lateHop (48));
    expectUnity (late);
    EXPECT_EQ (late.vad, 0.0f);
    EXPECT_EQ (late.silent, 0);
    EXPECT_EQ (late.dfActive, 1);
    EXPECT_EQ (proc->networkHopCount(), 0);

    run (lateHop (48)); // still waiting
    EXPECT_EQ (proc->networkHopCount(), 0);
    const auto early = run (lateHop (47));
    EXPECT_EQ (proc->networkHopCount(), 1);
    EXPECT_EQ (early.silent, 0);
    EXPECT_FLOAT_EQ (early.vad, proc->networkOutputs().vad);

    // Once running, a late start is an ordinary network hop.
    run (lateHop (300));
    EXPECT_EQ (proc->networkHopCount(), 2);
}

TEST_F (HopProcessor, NonFiniteInputIsTreatedAsSilence)
{
    run (noiseHop (0.05f, 1));
    // An all-NaN hop counts as silent, and the next hop still yields finite gains and vad.
    const auto r = run (Hop (480, NAN));
    EXPECT_EQ (r.silent, 1);
    const auto next = run (noiseHop (0.05f, 5));
    for (float g : next.bandGain)
        ASSERT_TRUE (std::isfinite (g));
    EXPECT_TRUE (std::isfinite (next.vad));
}

struct GainCase
{
    const char* name;
    float rms;
    float gain;
};

class InputGain : public HopProcessor, public testing::WithParamInterface<GainCase>
{
};

TEST_P (InputGain, SettlesAtTheLevelThatLiftsQuietInputTowardsMinus60dBFS)
{
    // Long enough for the level to fall from its start value, including the restart after 50 silent hops.
    const Hop hop = sineHop (GetParam().rms);
    for (int i = 0; i < 300; ++i)
        run (hop);
    // A 1 % relative tolerance is allowed on the settled gain.
    EXPECT_NEAR (proc->currentInputGain(), GetParam().gain, GetParam().gain * 0.01f);
}

// The rows fit a lift towards -60 dBFS held at most at 100. An RMS of 1e-4 (-80 dB) needs 10 to
// reach 1e-3, and 1e-5 needs 100. 1e-6 would need 1000 but stays at 100, and -60 dB or louder
// keeps 1.
INSTANTIATE_TEST_SUITE_P (Table, InputGain,
                          testing::Values (GainCase{"Minus80dB", 1e-4f, 10.0f}, GainCase{"Minus100dB", 1e-5f, 100.0f},
                                           GainCase{"Minus120dB", 1e-6f, 100.0f}, GainCase{"Minus60dB", 1e-3f, 1.0f},
                                           GainCase{"Minus20dB", 0.1f, 1.0f}),
                          [] (const testing::TestParamInfo<GainCase>& info) { return std::string (info.param.name); });
} // namespace
