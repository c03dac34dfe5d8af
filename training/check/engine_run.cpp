// Runs the C++ network engine over a file of analysis-B spectra (481 interleaved re/im float32 pairs per
// hop) with the controls (1, 1, 0.5, 0.5) and writes per hop: 64 gains, 2560 coefficients, the VAD.
// Built and driven by tsn/engine_check.py.
#include "neural/TsnEngine.h"

#include <cstdio>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <vector>

int main (int argc, char** argv)
{
    if (argc != 4)
    {
        std::fprintf (stderr, "usage: engine_run BLOB SPECTRA OUT\n");
        return 2;
    }
    std::ifstream blobFile (argv[1], std::ios::binary);
    std::vector<char> bytes ((std::istreambuf_iterator<char> (blobFile)), std::istreambuf_iterator<char>());
    tsn::TsnEngine engine;
    const auto message = engine.loadBlob (bytes.data(), bytes.size());
    if (!message.empty())
    {
        std::fprintf (stderr, "%s\n", message.c_str());
        return 1;
    }
    try
    {
        engine.bindWeights();
    }
    catch (const std::runtime_error& e)
    {
        std::fprintf (stderr, "%s\n", e.what());
        return 1;
    }
    engine.reset();
    std::ifstream in (argv[2], std::ios::binary);
    std::vector<float> spec (962);
    const float film[4] = {1.0f, 1.0f, 0.5f, 0.5f};
    tsn::Outputs out;
    engine.prepareOutputs (out);
    FILE* o = std::fopen (argv[3], "wb");
    if (o == nullptr)
        return 1;
    while (in.read (reinterpret_cast<char*> (spec.data()), (std::streamsize) (spec.size() * 4)))
    {
        engine.process (spec.data(), film, out);
        std::fwrite (out.gains.data(), 4, out.gains.size(), o);
        std::fwrite (out.coefs.data(), 4, out.coefs.size(), o);
        std::fwrite (&out.vad, 4, 1, o);
    }
    std::fclose (o);
    return 0;
}
