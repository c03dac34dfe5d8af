// Weights blob reader and engine binding on arbitrary bytes: every blob must be parsed or refused with a
// message, and binding must succeed or throw std::runtime_error, without touching memory it does not own.
#include "neural/TsnEngine.h"

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    // An exactly sized copy, so that any read past the end is caught.
    const std::vector<uint8_t> bytes (data, data + size);
    tsn::TsnEngine engine;
    if (!engine.loadBlob (bytes.data(), bytes.size()).empty())
        return 0;
    try
    {
        engine.bindWeights();
    }
    catch (const std::runtime_error&)
    {
        return 0;
    }

    // A blob complete enough to bind runs a few silent hops.
    std::vector<float> spectrum (2 * (size_t) engine.config().freqBins, 0.0f);
    const float film[4] = {1.0f, 1.0f, 0.5f, 0.5f};
    tsn::Outputs outputs;
    engine.prepareOutputs (outputs);
    for (int hop = 0; hop < 3; ++hop)
        engine.process (spectrum.data(), film, outputs);
    return 0;
}
