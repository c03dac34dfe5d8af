// The shipped network on arbitrary finite spectra: features, encoders, core, heads and smoother over a
// few hops, then the mapping of its band mask to bins and the pooling into the published bands. Every
// output must be finite: one NaN would sit in the recurrent state and the running means until the next
// reset, and the audio thread would apply it.
//
// Input: byte 0 the number of hops (1 to 6), byte 1 the dereverb amount, byte 2 how the rest is read:
// raw float bit patterns (any finite value, non-finite ones replaced by zero), or 16-bit values scaled
// by a power of two from 2^-40 to 2^40 (byte 3), which explores the levels real spectra have. The
// values are repeated until they fill every hop's 481 (re, im) pairs.
#include "WeightsFile.h"

#include "neural/TsnEngine.h"
#include "neural/TsnFeatures.h"
#include "raster/ErbBank.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

namespace
{
tsn::TsnEngine& engine()
{
    static tsn::TsnEngine* e = []
    {
        auto* created = new tsn::TsnEngine();
        const auto& blob = shippedWeights();
        if (!created->loadBlob (blob.data(), blob.size()).empty())
            std::abort();
        created->bindWeights();
        return created;
    }();
    return *e;
}

void requireFinite (const std::vector<float>& values)
{
    for (const float v : values)
        if (!std::isfinite (v))
            __builtin_trap();
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    if (size < 6)
        return 0;
    const int hops = 1 + data[0] % 6;
    const float dereverb = std::min (data[1] / 200.0f, 1.0f);
    const bool raw = (data[2] & 1) != 0;
    const float scale = std::ldexp (1.0f / 32768.0f, (int) (data[3] % 81) - 40);
    data += 4;
    size -= 4;

    std::vector<float> values (raw ? size / 4 : size / 2);
    if (values.empty())
        return 0;
    if (raw)
    {
        std::memcpy (values.data(), data, values.size() * 4);
        for (float& v : values)
            v = std::isfinite (v) ? v : 0.0f;
    }
    else
    {
        for (size_t i = 0; i < values.size(); ++i)
        {
            int16_t s;
            std::memcpy (&s, data + 2 * i, 2);
            values[i] = (float) s * scale;
        }
    }

    auto& net = engine();
    net.reset();
    const auto& cfg = net.config();
    const int F = cfg.freqBins;
    static const ErbBank bank = ErbBank::build();
    if (F != ErbBank::numBins)
        std::abort();

    // The worker's conditioning at the given dereverb amount.
    const float film[4] = {1.0f, 1.0f + dereverb, 0.5f, 0.5f};
    tsn::Outputs outputs;
    net.prepareOutputs (outputs);
    std::vector<float> spectrum (2 * (size_t) F), binGains ((size_t) F), bandGains (ErbBank::numBands);
    size_t next = 0;
    for (int hop = 0; hop < hops; ++hop)
    {
        for (float& v : spectrum)
        {
            v = values[next];
            next = next + 1 == values.size() ? 0 : next + 1;
        }
        net.process (spectrum.data(), film, outputs);
        requireFinite (outputs.gains);
        requireFinite (outputs.coefs);
        requireFinite (outputs.pspeech);
        requireFinite (outputs.pfeedback);
        requireFinite (outputs.comp);
        requireFinite (outputs.beta);
        if (!std::isfinite (outputs.vad))
            __builtin_trap();

        tsn::maskToBinGains (outputs.gains.data(), net.erbRows(), net.binNormWeights(), binGains.data());
        tsn::poolBandGains (binGains.data(), spectrum.data(), bank, bandGains.data());
        requireFinite (binGains);
        requireFinite (bandGains);
    }
    return 0;
}
