// tessaly-blob: writes and inspects the plug-in's weights blobs.
//
//   tessaly-blob write MANIFEST OUT.tsnw               blob from a manifest (see BlobManifest.h)
//   tessaly-blob dump IN.tsnw                          header and every tensor's name, shape and values
//   tessaly-blob random OUT.tsnw [--seed N] [--scramble S]   the full weight set with random values

#include "BlobManifest.h"
#include "BlobWriter.h"
#include "neural/TsnBlob.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace
{
// Prints the three command forms to stderr and returns 2, which keeps a bad command line apart
// from the exit code 1 used for read, parse and write failures.
int usage()
{
    std::fprintf (stderr, "usage: tessaly-blob write MANIFEST OUT.tsnw\n"
                          "       tessaly-blob dump IN.tsnw\n"
                          "       tessaly-blob random OUT.tsnw [--seed N] [--scramble S]\n");
    return 2;
}

// Fills a default BlobWriter from the manifest, so header fields the manifest leaves alone keep
// the writer's defaults. The byte count printed at the end calls bytes() again, which serialises
// the blob a second time after writeFile.
int writeCommand (const char* manifest, const char* out)
{
    tsn::BlobWriter writer;
    const auto error = tsn::readManifest (manifest, writer);
    if (!error.empty())
    {
        std::fprintf (stderr, "tessaly-blob: %s: %s\n", manifest, error.c_str());
        return 1;
    }
    if (!writer.writeFile (out))
    {
        std::fprintf (stderr, "tessaly-blob: cannot write %s\n", out);
        return 1;
    }
    std::printf ("%s: %zu tensors, %zu bytes\n", out, writer.tensors.size(), writer.bytes().size());
    return 0;
}

int dumpCommand (const char* in)
{
    std::ifstream file (in, std::ios::binary);
    if (!file)
    {
        std::fprintf (stderr, "tessaly-blob: cannot read %s\n", in);
        return 1;
    }
    // Reads the whole file into memory. The extra parentheses around the first iterator stop the
    // declaration from being parsed as a function.
    const std::vector<char> bytes ((std::istreambuf_iterator<char> (file)), std::istreambuf_iterator<char>());
    tsn::Blob blob;
    const auto error = blob.parse (bytes.data(), bytes.size());
    // The header and tensors are printed even when parse reported an error, so the dump shows
    // whatever was read before the failure. The exit code still reflects the error.
    std::printf ("size %zu bytes\nmagic %s\npreset %s\narch", bytes.size(), blob.magic.c_str(), blob.preset.c_str());
    for (uint32_t a : blob.arch)
        std::printf (" %u", a);
    std::printf ("\ntensors %zu\n", blob.tensors.size());
    for (const auto& [name, tensor] : blob.tensors)
    {
        std::string shape;
        for (int32_t d : tensor.shape)
            shape += (shape.empty() ? "" : ",") + std::to_string (d);
        std::printf ("%-40s [%s] %zu:", name.c_str(), shape.empty() ? "-" : shape.c_str(), tensor.data.size());
        // Only the first four values of each tensor are printed, with "..." appended when there
        // are more.
        for (size_t i = 0; i < tensor.data.size() && i < 4; ++i)
            std::printf (" %.6g", (double) tensor.data[i]);
        std::printf ("%s\n", tensor.data.size() > 4 ? " ..." : "");
    }
    if (!error.empty())
    {
        std::printf ("parse failed: %s\n", error.c_str());
        return 1;
    }
    std::printf ("parse ok\n");
    return 0;
}

int randomCommand (int argc, char** argv)
{
    uint32_t seed = 1, scramble = 0;
    // Options are flag/value pairs after the output path in argv[2]. main only calls this with an
    // odd argc, so every flag has a value. An unknown flag returns the usage code, and a
    // non-numeric value reads as 0. Example: "random out.tsnw --seed 7" has argc 5, so i=3 gives
    // seed 7 and scramble 0.
    for (int i = 3; i + 1 < argc; i += 2)
    {
        const auto value = (uint32_t) std::strtoul (argv[i + 1], nullptr, 10);
        if (std::strcmp (argv[i], "--seed") == 0)
            seed = value;
        else if (std::strcmp (argv[i], "--scramble") == 0)
            scramble = value;
        else
            return usage();
    }
    const auto writer = tsn::randomWeightBlob (seed, scramble);
    if (!writer.writeFile (argv[2]))
    {
        std::fprintf (stderr, "tessaly-blob: cannot write %s\n", argv[2]);
        return 1;
    }
    return 0;
}
} // namespace

int main (int argc, char** argv)
{
    // Argument counts must match exactly; "random" accepts argc 3, 5, 7 and so on.
    if (argc == 4 && std::strcmp (argv[1], "write") == 0)
        return writeCommand (argv[2], argv[3]);
    if (argc == 3 && std::strcmp (argv[1], "dump") == 0)
        return dumpCommand (argv[2]);
    if (argc >= 3 && argc % 2 == 1 && std::strcmp (argv[1], "random") == 0)
        return randomCommand (argc, argv);
    return usage();
}
