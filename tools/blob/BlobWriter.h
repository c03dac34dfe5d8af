#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace tsn
{
/** One tensor as the writer stores it: the record's count is data.size(), so a caller may deliberately
    write a record whose count disagrees with its shape. */
struct NamedTensor
{
    std::string name;
    std::vector<int32_t> shape;
    std::vector<float> data;
};

/** Writes weights blobs: header, then the tensor records in the order they were added, each scrambled
    with its record index when the seed is not 0. */
class BlobWriter
{
public:
    std::string magic = "TSNW";
    uint32_t version = 1;
    std::string preset = "df256_h112";
    uint32_t arch[10]{256, 5, 64, 112, 16, 2, 80, 64, 96, 481};
    uint32_t seed = 0;
    std::vector<NamedTensor> tensors;

    void add (std::string name, std::vector<int32_t> shape, std::vector<float> data);

    /** The complete blob. */
    std::vector<uint8_t> bytes() const;

    /** Writes bytes() to a file; false on any I/O failure. */
    bool writeFile (const std::string& path) const;
};

/** Names and shapes of the weights the engine binds, in blob order (meta.cfg_floats first, the rest in
    ascending byte order of their names). Shapes follow the shipped architecture constants. */
std::vector<NamedTensor> weightTensorShapes();

/** The full weight set filled with reproducible pseudo-random values for tests and benchmarks: linear,
    convolution and recurrent weights uniform within +-1/sqrt(fan-in), a rectangular 64-band ERB matrix,
    layer-norm scales near 1 and plausible configuration floats. The same seed gives the same bits on
    every platform. */
std::vector<NamedTensor> randomWeightSet (uint32_t seed);

/** A writer holding randomWeightSet(seed), scrambled with scrambleSeed. */
BlobWriter randomWeightBlob (uint32_t seed, uint32_t scrambleSeed = 0);
} // namespace tsn
