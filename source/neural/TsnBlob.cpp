/*
 * Parses the weights blob. The header holds a 4-byte magic, a version, a preset length and its
 * text, ten architecture words, a seed and a tensor count. Records follow, each holding a name, a
 * shape, a value count and little-endian 32-bit words. Before each record field is read, bytesLeft
 * confirms that it fits. When the seed is nonzero, the words are XORed with a linear congruential
 * keystream that restarts for each record. Parsing succeeds only if the magic is the weights magic
 * and checkArchitecture accepts the header constants. need() then hands out tensors by name.
 */
#include "neural/TsnBlob.h"

#include <cstring>
#include <stdexcept>

namespace tsn
{
namespace
{
uint32_t readU32 (const uint8_t* p) noexcept
{
    // Assembles the value byte by byte, so the result is little-endian whatever the host byte
    // order.
    return (uint32_t) p[0] | ((uint32_t) p[1] << 8) | ((uint32_t) p[2] << 16) | ((uint32_t) p[3] << 24);
}

/** Bytes between p and end, never negative. */
size_t bytesLeft (const uint8_t* p, const uint8_t* end) noexcept
{
    return p < end ? (size_t) (end - p) : 0;
}

/** Reads little-endian words as floats, XORed with the record's keystream when the seed is not 0. */
void readFloats (const uint8_t* p, float* out, size_t count, uint32_t seed, uint32_t recordIndex) noexcept
{
    // Each record starts from a state derived from the seed and its own index. Records therefore
    // decode independently, in the same way as scrambleWords.
    uint32_t state = seed ^ (recordIndex * kRecordIndexMultiplier);
    for (size_t i = 0; i < count; ++i)
    {
        uint32_t w = readU32 (p + 4 * i);
        if (seed != 0)
        {
            // The generator steps before each XOR, so the first word already uses the stepped
            // state.
            state = state * 1664525u + 1013904223u;
            w ^= state;
        }
        // The descrambled bits are copied rather than cast, so they are reinterpreted as a float
        // without aliasing problems.
        std::memcpy (out + i, &w, sizeof (float));
    }
}
} // namespace

void scrambleWords (uint32_t* words, size_t count, uint32_t seed, uint32_t recordIndex) noexcept
{
    uint32_t state = seed ^ (recordIndex * kRecordIndexMultiplier);
    for (size_t i = 0; i < count; ++i)
    {
        state = state * 1664525u + 1013904223u;
        words[i] ^= state;
    }
}

std::string Blob::parse (const void* data, size_t size)
{
    tensors.clear();
    magic.clear();
    preset.clear();

    if (data == nullptr || size < kMinBlobSize)
        return "Blob zu klein";

    const auto* bytes = static_cast<const uint8_t*> (data);
    const auto* end = bytes + size;
    // A file with the other accepted magic is still parsed in full, and its tensors land in the
    // map, but parse() returns an error at the end.
    const std::string fileMagic (reinterpret_cast<const char*> (bytes), 4);
    if (fileMagic != "TSNW" && fileMagic != "TSNT")
        return "falsches Magic: " + fileMagic;
    magic = fileMagic;

    if (readU32 (bytes + 4) != kBlobVersion)
        return "unbekannte Version";

    const uint32_t presetLength = readU32 (bytes + 8);
    // The subtraction cannot wrap because size is at least 64. The extra 48 bytes cover the ten
    // architecture words, the seed and the count. For example, a preset length of 10 needs a size
    // of at least 70.
    if (presetLength > kMaxPresetLength || size - 12 < (size_t) presetLength + 48)
        return "Header defekt (Preset-Laenge)";

    preset.assign (reinterpret_cast<const char*> (bytes + 12), presetLength);
    const uint8_t* p = bytes + 12 + presetLength;
    // The architecture words sit at offsets 0 to 36 after the preset, the seed at 40 and the
    // tensor count at 44.
    for (int i = 0; i < kArchCount; ++i)
        arch[i] = readU32 (p + 4 * i);
    const uint32_t seed = readU32 (p + 40);
    const uint32_t tensorCount = readU32 (p + 44);
    p += 48;

    if (tensorCount > kMaxTensorCount)
        return "Header defekt (Tensor-Zahl)";

    for (uint32_t record = 0; record < tensorCount; ++record)
    {
        if (bytesLeft (p, end) < 4)
            return "Datei abgeschnitten";
        const uint32_t nameLength = readU32 (p);
        p += 4;
        // The extra 4 bytes reserve room for the dimension count that follows the name.
        if (nameLength > kMaxNameLength || bytesLeft (p, end) < (size_t) nameLength + 4)
            return "Tensor-Header defekt (Name)";
        std::string name (reinterpret_cast<const char*> (p), nameLength);
        p += nameLength;

        const uint32_t ndim = readU32 (p);
        p += 4;
        // The extra 4 bytes reserve room for the value count after the shape.
        if (ndim > kMaxDims || bytesLeft (p, end) < 4 * (size_t) ndim + 4)
            return "Tensor-Header defekt (Shape): " + name;

        Tensor tensor;
        tensor.shape.resize (ndim);
        uint64_t product = 1;
        for (uint32_t d = 0; d < ndim; ++d)
        {
            const uint32_t dim = readU32 (p + 4 * d);
            // A zero extent would make an empty layer whose weights point nowhere.
            if (dim == 0 || dim > 0x7FFFFFFFu)
                return "Tensor-Header defekt (Shape): " + name;
            tensor.shape[d] = (int32_t) dim;
            // Saturate above any u32 so that a huge product can never wrap onto a matching count.
            product = product > 0xFFFFFFFFull ? product : product * dim;
        }
        p += 4 * (size_t) ndim;
        const uint32_t count = readU32 (p);
        p += 4;
        // The declared count must match the product of the shape. Dividing the remaining bytes by
        // 4 compares whole words without multiplying the count.
        if (product != count || bytesLeft (p, end) / 4 < (size_t) count)
            return "Tensor-Daten defekt/abgeschnitten: " + name;

        if (tensors.count (name) != 0)
        {
            // A skipped duplicate still uses up its record index, so the keystreams of later
            // records are unaffected.
            p += 4 * (size_t) count; // the first record of a name wins
            continue;
        }
        tensor.data.resize (count);
        // The record index, not the number of tensors kept, seeds the keystream, so it must match
        // the writer's record order.
        readFloats (p, tensor.data.data(), count, seed, record);
        p += 4 * (size_t) count;
        tensors.emplace (std::move (name), std::move (tensor));
    }

    if (magic != "TSNW")
        return "kein Gewichts-Blob (TSNW erwartet)";
    return checkArchitecture (arch);
}

// Only df_bins gets its own message; every other mismatch shares the generic one.
std::string Blob::checkArchitecture (const uint32_t (&arch)[kArchCount])
{
    if (arch[archDfBins] != 256)
        return "df_bins != 256 (Architektur ist eingefroren)";
    const auto inRange = [] (uint32_t value, uint32_t limit) { return value >= 1 && value <= limit; };
    if (arch[archDfOrder] != 5 || arch[archErbBands] != 64 || arch[archEncWidth] != 16 || arch[archEmbDim] != 80 ||
        arch[archFreqBins] != 481 || !inRange (arch[archCoreBlocks], kMaxCoreBlocks) ||
        !inRange (arch[archHidden], kMaxLayerWidth) || !inRange (arch[archSmootherHidden], kMaxLayerWidth) ||
        !inRange (arch[archDfHidden], kMaxLayerWidth))
        return "unerwartete Architektur-Konstanten im Blob";
    return {};
}

const Tensor& Blob::need (const std::string& name) const
{
    // A missing name throws. Callers inside bindWeights therefore abort binding on the first
    // absent tensor.
    const auto it = tensors.find (name);
    if (it == tensors.end())
        throw std::runtime_error ("Tensor fehlt im Blob: " + name);
    return it->second;
}
} // namespace tsn
