/*
 * Exercises readManifest, which turns a text manifest plus raw float files into a BlobWriter. A
 * successful read returns an empty string, and the writer's bytes parse back through Blob. The
 * fixture gives each run its own temporary directory, removed on tear-down, and writes floats as
 * raw 4-byte values with no header.
 */
#include "BlobManifest.h"
#include "neural/TsnBlob.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>

namespace
{
namespace fs = std::filesystem;

class BlobManifest : public testing::Test
{
protected:
    void SetUp() override
    {
        // The gtest random seed keeps the directory name apart from other runs.
        dir = fs::temp_directory_path() /
              ("tessaly-manifest-" + std::to_string (::testing::UnitTest::GetInstance()->random_seed()));
        fs::create_directories (dir / "data");
    }
    void TearDown() override { fs::remove_all (dir); }

    void writeFloats (const std::string& relative, const std::vector<float>& values)
    {
        std::ofstream f (dir / relative, std::ios::binary);
        f.write (reinterpret_cast<const char*> (values.data()), (std::streamsize) (4 * values.size()));
    }
    std::string writeManifest (const std::string& text)
    {
        std::ofstream (dir / "weights.manifest") << text;
        return (dir / "weights.manifest").string();
    }

    fs::path dir;
};

TEST_F (BlobManifest, WritesTensorsInManifestOrderWithHeader)
{
    writeFloats ("data/w.f32", {1, 2, 3, 4, 5, 6});
    writeFloats ("data/s.f32", {-0.5f});
    // The manifest mixes magic, preset, a ten-number arch line, seed, a comment and a blank line.
    // A shape of "-" gives a tensor with an empty shape.
    const auto path = writeManifest ("magic TSNW\npreset df256_h112\narch 256 5 64 112 16 2 80 64 96 481\nseed 4242\n"
                                     "# comment\n\ntensor zeta 2,3 data/w.f32\ntensor alpha - data/s.f32\n");
    tsn::BlobWriter writer;
    ASSERT_EQ (tsn::readManifest (path, writer), "");
    ASSERT_EQ (writer.tensors.size(), 2u);
    EXPECT_EQ (writer.tensors[0].name, "zeta"); // manifest order, not sorted
    EXPECT_EQ (writer.seed, 4242u);

    const auto bytes = writer.bytes();
    tsn::Blob blob;
    ASSERT_EQ (blob.parse (bytes.data(), bytes.size()), "");
    EXPECT_EQ (blob.need ("zeta").shape, (std::vector<int32_t>{2, 3}));
    EXPECT_EQ (blob.need ("zeta").data, (std::vector<float>{1, 2, 3, 4, 5, 6}));
    EXPECT_TRUE (blob.need ("alpha").shape.empty());
    EXPECT_EQ (blob.need ("alpha").data, std::vector<float>{-0.5f});
}

TEST_F (BlobManifest, RejectsBadLinesWithTheirNumber)
{
    writeFloats ("w.f32", {1, 2, 3, 4, 5});
    tsn::BlobWriter writer;
    // Errors begin with "line N:", and rfind at position 0 tests that prefix. Here a shape of 2,3
    // asks for 6 values but the file holds 5.
    EXPECT_EQ (
        tsn::readManifest (writeManifest ("magic TSNW\ntensor w 2,3 w.f32\n"), writer).rfind ("line 2: w: 5 values", 0),
        0u);
    // The remaining cases in turn are: too few arch numbers, a negative seed, a missing data file,
    // an empty shape dimension and an unknown keyword.
    EXPECT_EQ (tsn::readManifest (writeManifest ("arch 1 2 3\n"), writer).rfind ("line 1:", 0), 0u);
    EXPECT_EQ (tsn::readManifest (writeManifest ("seed -1\n"), writer).rfind ("line 1:", 0), 0u);
    EXPECT_EQ (tsn::readManifest (writeManifest ("tensor w 5 missing.f32\n"), writer).rfind ("line 1:", 0), 0u);
    EXPECT_EQ (tsn::readManifest (writeManifest ("tensor w 2,,3 w.f32\n"), writer).rfind ("line 1:", 0), 0u);
    EXPECT_EQ (tsn::readManifest (writeManifest ("weights x\n"), writer).rfind ("line 1:", 0), 0u);
}
} // namespace
