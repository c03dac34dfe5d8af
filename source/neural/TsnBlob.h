#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace tsn
{
/** Container constants of the weights blob ("TSNW", version 1). */
constexpr uint32_t kBlobVersion = 1;
constexpr uint32_t kMaxPresetLength = 256;
constexpr uint32_t kMaxTensorCount = 4096;
constexpr uint32_t kMaxNameLength = 512;
constexpr uint32_t kMaxDims = 8;
constexpr size_t kMinBlobSize = 64;
constexpr int kArchCount = 10;
/** Upper bounds of the header's free architecture constants (the shipped network has 2 core blocks and
    layers up to 112 wide): far above any trained size, low enough that nothing sized from them can
    overflow an int or take noticeable memory before the tensors are matched against them. */
constexpr uint32_t kMaxCoreBlocks = 16;
constexpr uint32_t kMaxLayerWidth = 1024;

/** Spreads record indices over 32 bits when seeding each tensor's keystream (golden-ratio constant,
    odd). Every writer and reader of blobs must use this same value. */
constexpr uint32_t kRecordIndexMultiplier = 0x9E3779B1u;

/** Indices of the architecture constants stored in the header. */
enum ArchIndex
{
    archDfBins = 0,
    archDfOrder,
    archErbBands,
    archHidden,
    archEncWidth,
    archCoreBlocks,
    archEmbDim,
    archSmootherHidden,
    archDfHidden,
    archFreqBins
};

/** XORs a tensor's 32-bit data words with its keystream (Numerical Recipes LCG, restarted per record).
    Scrambling and descrambling are the same operation; a seed of 0 is never passed here. */
void scrambleWords (uint32_t* words, size_t count, uint32_t seed, uint32_t recordIndex) noexcept;

/** One tensor: shape (outermost first) and row-major float values. */
struct Tensor
{
    std::vector<int32_t> shape;
    std::vector<float> data;
};

/** A parsed weights blob. The map owns all tensor memory; an engine bound to it keeps raw pointers into
    the data, so the map must not change while it is bound. */
class Blob
{
public:
    /** Parses a blob from bytes that stay untouched. Returns an empty string on success, otherwise the
        reason. Never reads outside [data, data + size). */
    std::string parse (const void* data, size_t size);

    /** Empty when the architecture constants describe the network the engine implements (the frozen
        ones exact, the free ones between 1 and their bound), otherwise the reason. */
    static std::string checkArchitecture (const uint32_t (&arch)[kArchCount]);

    /** The tensor stored under name; throws std::runtime_error("Tensor fehlt im Blob: " + name). */
    const Tensor& need (const std::string& name) const;

    std::map<std::string, Tensor> tensors;
    uint32_t arch[kArchCount]{};
    std::string preset;
    std::string magic;
};
} // namespace tsn
