/*
 * Builds weight blobs with the test writer, then checks the exact message the parser returns for
 * each malformed header, record, shape and architecture field. An empty message means success.
 * Other tests cover parsing of a valid blob, every truncated prefix, duplicate names, the
 * scrambled storage of float bits, the fixed keystream words and the size of the full random
 * weight set. Header fields are patched in place at fixed byte offsets with little-endian 32-bit
 * helpers, so the writer can produce a valid blob first.
 */
#include "neural/TsnBlob.h"
#include "BlobWriter.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <stdexcept>

namespace
{
using Bytes = std::vector<uint8_t>;

// Writes v little-endian, lowest byte first: 0x01020304 becomes bytes 04 03 02 01 at offset.
void putU32 (Bytes& b, size_t offset, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        b[offset + (size_t) i] = (uint8_t) (v >> (8 * i));
}

uint32_t getU32 (const Bytes& b, size_t offset)
{
    // Reassembles four bytes little-endian, the inverse of putU32.
    return (uint32_t) b[offset] | ((uint32_t) b[offset + 1] << 8) | ((uint32_t) b[offset + 2] << 16) |
           ((uint32_t) b[offset + 3] << 24);
}

/** A small valid weights blob: preset "df256_h112" (header 70 bytes), then "a" [2,3] and a scalar "b". */
tsn::BlobWriter smallWriter()
{
    tsn::BlobWriter w;
    w.add ("a", {2, 3}, {1, 2, 3, 4, 5, 6});
    w.add ("b", {}, {7});
    return w;
}

// The tensor count is the last header word, at firstRecord - 4, and the first record begins with
// its name length at firstRecord.
constexpr size_t firstRecord = 70; // 60 + strlen("df256_h112")

// One table row: name becomes the test suffix, make builds the bytes and message is the exact
// expected parse result.
struct MessageCase
{
    const char* name;
    std::function<Bytes()> make;
    const char* message;
};

// Yields a blob with no tensors, 64 bytes long; dropping one byte must already fail, so 64 is the
// smallest size that parses.
Bytes headerOnly64()
{
    tsn::BlobWriter w;
    w.preset = "abcd"; // 60 + 4 bytes
    return w.bytes();
}

const MessageCase messageCases[] = {
    {"Valid", [] { return smallWriter().bytes(); }, ""},
    {"HeaderOnly64Bytes", [] { return headerOnly64(); }, ""},
    {"Size63",
     []
     {
         auto b = headerOnly64();
         b.pop_back();
         return b;
     },
     "Blob zu klein"},
    {"WrongMagic",
     []
     {
         auto w = smallWriter();
         w.magic = "TSNX";
         return w.bytes();
     },
     "falsches Magic: TSNX"},
    {"Version2",
     []
     {
         auto b = smallWriter().bytes();
         // Patches the version word at offset 4.
         putU32 (b, 4, 2);
         return b;
     },
     "unbekannte Version"},
    {"PresetLength257",
     []
     {
         auto b = smallWriter().bytes();
         // Patches the preset length word at offset 8; 257 must be refused even though the bytes
         // after it exist.
         putU32 (b, 8, 257);
         return b;
     },
     "Header defekt (Preset-Laenge)"},
    {"PresetLeavesNoHeader",
     []
     {
         auto b = headerOnly64();
         // A preset length of 5 in this 64-byte blob would need 65 bytes before the records, so
         // the header cannot fit.
         putU32 (b, 8, 5);
         return b;
     },
     "Header defekt (Preset-Laenge)"},
    {"TensorCount4097",
     []
     {
         auto b = smallWriter().bytes();
         // Only the count changes, so the rejection comes from the bound on the tensor count, not
         // from missing records.
         putU32 (b, firstRecord - 4, 4097);
         return b;
     },
     "Header defekt (Tensor-Zahl)"},
    {"CountBeyondRecords",
     []
     {
         auto b = smallWriter().bytes();
         // Claims a third record after the two that exist, so reading runs out of bytes.
         putU32 (b, firstRecord - 4, 3);
         return b;
     },
     "Datei abgeschnitten"},
    {"NameLength513",
     []
     {
         auto b = smallWriter().bytes();
         // Overwrites the first record's name length.
         putU32 (b, firstRecord, 513);
         return b;
     },
     "Tensor-Header defekt (Name)"},
    {"Ndim9",
     []
     {
         tsn::BlobWriter w;
         w.add ("deep", {1, 1, 1, 1, 1, 1, 1, 1, 1}, {1});
         return w.bytes();
     },
     "Tensor-Header defekt (Shape): deep"},
    {"CountMismatch",
     []
     {
         tsn::BlobWriter w;
         w.add ("odd", {2, 3}, {1, 2, 3, 4, 5});
         return w.bytes();
     },
     "Tensor-Daten defekt/abgeschnitten: odd"},
    {"OverflowingDims",
     []
     {
         tsn::BlobWriter w;
         // 65536 * 65536 * 1 is 2^32, which wraps to zero in 32 bits and would then match the zero
         // values given, so the element count must be checked for overflow.
         w.add ("huge", {65536, 65536, 1}, {});
         return w.bytes();
     },
     "Tensor-Daten defekt/abgeschnitten: huge"},
    {"SecondKindRefused",
     []
     {
         auto w = smallWriter();
         // A recognised magic of another blob kind gets its own message, unlike the unknown magic
         // above.
         w.magic = "TSNT";
         return w.bytes();
     },
     "kein Gewichts-Blob (TSNW erwartet)"},
    {"DfBins128",
     []
     {
         auto w = smallWriter();
         w.arch[0] = 128;
         return w.bytes();
     },
     "df_bins != 256 (Architektur ist eingefroren)"},
    {"CoreBlocks0",
     []
     {
         auto w = smallWriter();
         w.arch[5] = 0;
         return w.bytes();
     },
     "unerwartete Architektur-Konstanten im Blob"},
    {"FreqBins480",
     []
     {
         auto w = smallWriter();
         w.arch[9] = 480;
         return w.bytes();
     },
     "unerwartete Architektur-Konstanten im Blob"},
    // The free constants size the engine's layers; the count of core blocks once sized 2 GB of them.
    {"CoreBlocksHuge",
     []
     {
         auto w = smallWriter();
         w.arch[5] = 7500000;
         return w.bytes();
     },
     "unerwartete Architektur-Konstanten im Blob"},
    {"Hidden0",
     []
     {
         auto w = smallWriter();
         w.arch[3] = 0;
         return w.bytes();
     },
     "unerwartete Architektur-Konstanten im Blob"},
    {"SmootherHiddenBeyondInt",
     []
     {
         auto w = smallWriter();
         // The value exceeds the largest signed 32-bit int.
         w.arch[7] = 0x80000000u;
         return w.bytes();
     },
     "unerwartete Architektur-Konstanten im Blob"},
    {"DfHidden0",
     []
     {
         auto w = smallWriter();
         w.arch[8] = 0;
         return w.bytes();
     },
     "unerwartete Architektur-Konstanten im Blob"},
    {"ZeroWidthLayer",
     []
     {
         tsn::BlobWriter w;
         w.add ("film.trunk.0.bias", {0}, {});
         return w.bytes();
     },
     "Tensor-Header defekt (Shape): film.trunk.0.bias"},
    {"ZeroExtentBesideAHugeOne",
     []
     {
         tsn::BlobWriter w;
         // The zero extent must be rejected as a shape error even though the product with the huge
         // extent is zero.
         w.add ("flat", {0x7FFFFFFF, 0}, {});
         return w.bytes();
     },
     "Tensor-Header defekt (Shape): flat"},
};

class BlobMessages : public testing::TestWithParam<MessageCase>
{
};

// Each row parses into a fresh Blob and compares the whole returned string.
TEST_P (BlobMessages, ParseReportsExactly)
{
    const Bytes bytes = GetParam().make();
    tsn::Blob blob;
    EXPECT_EQ (blob.parse (bytes.data(), bytes.size()), GetParam().message);
}

INSTANTIATE_TEST_SUITE_P (Table, BlobMessages, testing::ValuesIn (messageCases),
                          [] (const testing::TestParamInfo<MessageCase>& info)
                          { return std::string (info.param.name); });

TEST (Blob, ParsesShapesValuesAndHeader)
{
    const Bytes bytes = smallWriter().bytes();
    tsn::Blob blob;
    ASSERT_EQ (blob.parse (bytes.data(), bytes.size()), "");
    EXPECT_EQ (blob.magic, "TSNW");
    EXPECT_EQ (blob.preset, "df256_h112");
    EXPECT_EQ (blob.arch[3], 112u);
    EXPECT_EQ (blob.need ("a").shape, (std::vector<int32_t>{2, 3}));
    EXPECT_EQ (blob.need ("a").data, (std::vector<float>{1, 2, 3, 4, 5, 6}));
    EXPECT_TRUE (blob.need ("b").shape.empty());
    EXPECT_EQ (blob.need ("b").data, std::vector<float>{7});
    try
    {
        // need() throws a runtime_error naming the missing tensor, instead of returning an empty
        // entry.
        blob.need ("c");
        FAIL() << "need() of a missing tensor must throw";
    }
    catch (const std::runtime_error& e)
    {
        EXPECT_STREQ (e.what(), "Tensor fehlt im Blob: c");
    }

    // A later parse starts from an empty map.
    const Bytes other = headerOnly64();
    // The second parse must not keep tensors from the first.
    ASSERT_EQ (blob.parse (other.data(), other.size()), "");
    EXPECT_TRUE (blob.tensors.empty());
    EXPECT_EQ (blob.preset, "abcd");
}

TEST (Blob, TruncationAtEveryOffsetFailsWithoutReadingPastTheEnd)
{
    auto writer = smallWriter();
    // A nonzero seed scrambles the stored values, so truncations also cut through scrambled data.
    writer.seed = 99;
    const Bytes full = writer.bytes();
    const std::vector<std::string> allowed{"Blob zu klein",
                                           "Header defekt (Preset-Laenge)",
                                           "Datei abgeschnitten",
                                           "Tensor-Header defekt (Name)",
                                           "Tensor-Header defekt (Shape): a",
                                           "Tensor-Header defekt (Shape): b",
                                           "Tensor-Daten defekt/abgeschnitten: a",
                                           "Tensor-Daten defekt/abgeschnitten: b"};
    // Every prefix shorter than the full blob must fail with one of the listed messages, including
    // size 0.
    for (size_t size = 0; size < full.size(); ++size)
    {
        // An exactly sized heap copy, so that a sanitizer build catches any read past the end.
        const Bytes cut (full.begin(), full.begin() + (std::ptrdiff_t) size);
        // Kept to prove that parse leaves the input bytes untouched.
        const Bytes before = cut;
        tsn::Blob blob;
        const auto message = blob.parse (cut.data(), cut.size());
        EXPECT_NE (std::find (allowed.begin(), allowed.end(), message), allowed.end())
            << "size " << size << ": " << message;
        EXPECT_EQ (cut, before) << "the parser must not write to the bytes";
    }
}

TEST (Blob, DuplicateNamesKeepTheFirstRecord)
{
    tsn::BlobWriter w;
    w.seed = 5;
    w.add ("x", {2}, {1, 2});
    w.add ("x", {3}, {3, 4, 5});
    w.add ("y", {}, {6}); // index 2 although the duplicate was dropped
    const Bytes bytes = w.bytes();
    tsn::Blob blob;
    ASSERT_EQ (blob.parse (bytes.data(), bytes.size()), "");
    // Only two entries remain; the second x record is skipped but still counts for the record
    // position of y.
    EXPECT_EQ (blob.tensors.size(), 2u);
    EXPECT_EQ (blob.need ("x").data, (std::vector<float>{1, 2}));
    EXPECT_EQ (blob.need ("y").data, std::vector<float>{6});
}

TEST (Blob, ScrambleRoundTripIsBitExactIncludingNaNPatterns)
{
    const uint32_t patterns[] = {0x7F800001u, 0x7FC12345u, 0xFFFFFFFFu, 0x80000000u,
                                 0x00000001u, 0x7F800000u, 0x3F800000u, 0u};
    std::vector<float> values (std::size (patterns));
    std::memcpy (values.data(), patterns, sizeof (patterns));

    // Covers the unscrambled seed and two scrambled seeds.
    for (uint32_t seed : {0u, 1u, 0xDEADBEEFu})
    {
        tsn::BlobWriter w;
        w.seed = seed;
        w.add ("first", {8}, values);
        w.add ("second", {2, 4}, values);
        const Bytes bytes = w.bytes();
        tsn::Blob blob;
        ASSERT_EQ (blob.parse (bytes.data(), bytes.size()), "");
        for (const char* name : {"first", "second"})
            EXPECT_EQ (std::memcmp (blob.need (name).data.data(), patterns, sizeof (patterns)), 0)
                << name << " seed " << seed;

        // Seed 0 stores plain words; any other seed must change them.
        const bool plain =
            std::memcmp (bytes.data() + firstRecord + 4 + 5 + 4 + 4 + 4, patterns, sizeof (patterns)) == 0;
        // The offset skips the first record's name length, its five name bytes and three further
        // 4-byte fields, landing on its stored values.
        EXPECT_EQ (plain, seed == 0);
    }
}

TEST (Blob, KeystreamMatchesTheFormatConstants)
{
    // Golden words of the LCG keystream (seed 12345) that the training exporter must reproduce.
    tsn::BlobWriter w;
    w.seed = 12345;
    w.add ("p", {2}, {0.0f, 0.0f});
    w.add ("q", {2}, {0.0f, 0.0f});
    const Bytes bytes = w.bytes();
    // The first data word of record p sits after its 4-byte name length, one name byte and three
    // 4-byte fields.
    const size_t p = firstRecord + 4 + 1 + 4 + 4 + 4;
    // Record q starts after p's two data words, and its layout repeats p's.
    const size_t q = p + 8 + 4 + 1 + 4 + 4 + 4;
    // Both tensors hold zeros, so the stored words depend only on the seed and the record position
    // and can be pinned as constants.
    EXPECT_EQ (getU32 (bytes, p), 0x05391C44u);
    EXPECT_EQ (getU32 (bytes, p + 4), 0x043C7AD3u);
    EXPECT_EQ (getU32 (bytes, q), 0x7AD1DF47u);
    EXPECT_EQ (getU32 (bytes, q + 4), 0xE5FC93FAu);
    EXPECT_EQ (tsn::kRecordIndexMultiplier, 0x9E3779B1u);
}

TEST (Blob, FullWeightSetHasTheShippedSize)
{
    const auto writer = tsn::randomWeightBlob (1, 0x5EED);
    const Bytes bytes = writer.bytes();
    // Pins the byte size and tensor count of the full random weight set, so any change to the
    // weight layout shows up here.
    EXPECT_EQ (bytes.size(), 2366301u);
    tsn::Blob blob;
    ASSERT_EQ (blob.parse (bytes.data(), bytes.size()), "");
    EXPECT_EQ (blob.tensors.size(), 98u);
    EXPECT_EQ (writer.tensors.front().name, "meta.cfg_floats");
    // From index 1 on, the names must be strictly ascending; index 0 is held by meta.cfg_floats
    // regardless of order.
    for (size_t i = 2; i < writer.tensors.size(); ++i)
        EXPECT_LT (writer.tensors[i - 1].name, writer.tensors[i].name);
    for (const auto& t : writer.tensors)
        EXPECT_EQ (std::memcmp (blob.need (t.name).data.data(), t.data.data(), 4 * t.data.size()), 0) << t.name;
}
} // namespace
