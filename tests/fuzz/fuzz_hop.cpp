// The inference worker's hop logic on arbitrary input: a freshly reset processor with the shipped weights
// gets a few hops of samples through the hand-off, as the audio thread pushes them, and every record it
// publishes must be finite (gains, powers, voice activity, peak).
//
// The audio thread clamps what it hands the worker to +12 dBFS, and its decimation and resampling can
// overshoot that a little, so samples here reach +24 dBFS (16.0): 16-bit values scaled by a power of two
// down to 2^-40 of that (byte 1), which covers silence, the silence threshold and onsets. Byte 0 is the
// dereverb amount in percent (values over 100 are clamped as the parameter is); the samples are
// repeated until they fill 1 to 8 hops (byte 2).
#include "WeightsFile.h"

#include "neural/Df3HopProcessor.h"

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

namespace
{
template <size_t N> void requireFinite (const std::array<float, N>& values)
{
    for (const float v : values)
        if (!std::isfinite (v))
            __builtin_trap();
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    if (size < 5)
        return 0;
    const float dereverbPercent = (float) data[0];
    const float scale = std::ldexp (16.0f / 32768.0f, -(int) (data[1] % 41));
    const int hops = 1 + data[2] % 8;
    data += 3;
    size -= 3;
    std::vector<float> samples (size / 2);
    if (samples.empty())
        return 0;
    for (size_t i = 0; i < samples.size(); ++i)
    {
        int16_t s;
        std::memcpy (&s, data + 2 * i, 2);
        samples[i] = (float) s * scale;
    }

    // One processor for the whole run, reset for each input as prepareToPlay resets it: loading and
    // packing the weights again for every input took a third of the run.
    static Df3HopProcessor* const worker = []
    {
        const auto& blob = shippedWeights();
        auto* created = new Df3HopProcessor();
        created->registerBlob (blob.data(), blob.size());
        return created;
    }();
    worker->reset();
    worker->handOff.setFilmTarget (dereverbPercent);

    size_t next = 0;
    FrameResult record;
    for (int hop = 0; hop < hops; ++hop)
    {
        for (int n = 0; n < Df3HandOff::hopSize; ++n)
        {
            worker->handOff.push (samples[next]);
            next = next + 1 == samples.size() ? 0 : next + 1;
        }
        worker->service();
        if (!worker->handOff.readLatest (record))
            __builtin_trap();
        requireFinite (record.bandGain);
        requireFinite (record.inPower);
        requireFinite (record.outPower);
        requireFinite (record.inPowerAligned);
        if (!std::isfinite (record.vad) || !std::isfinite (record.gainFloor) || !std::isfinite (record.peak))
            __builtin_trap();
    }
    if (!worker->isEngineReady())
        __builtin_trap(); // the shipped weights always load
    return 0;
}
