// The line-metrics reader on hand-made font files: the tables it reads, the OS/2 fallback and damaged data.
#include "ui/SfntMetrics.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace
{
using Bytes = std::vector<unsigned char>;

// Writes v big-endian into two bytes; a negative v keeps its two's-complement low 16 bits, so -200
// is stored as 0xFF 0x38.
void putU16 (Bytes& b, std::size_t at, int v)
{
    b[at] = (unsigned char) ((v >> 8) & 0xff);
    b[at + 1] = (unsigned char) (v & 0xff);
}

// Big-endian 32-bit write, most significant byte first.
void putU32 (Bytes& b, std::size_t at, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        b[at + (std::size_t) i] = (unsigned char) (v >> (24 - 8 * i));
}

struct Table
{
    std::string tag;
    Bytes data;
    uint32_t lengthOverride = 0; ///< when non-zero, the directory claims this length
};

/** An sfnt file: header, table directory, then the tables in order. */
Bytes makeFont (const std::vector<Table>& tables)
{
    // The buffer starts as a 12-byte header plus one 16-byte directory record per table, and each
    // table is appended after it. With two tables the directory ends at byte 44, so the first
    // table's data starts at offset 44.
    Bytes font (12 + 16 * tables.size());
    putU32 (font, 0, 0x00010000);
    putU16 (font, 4, (int) tables.size());
    for (std::size_t i = 0; i < tables.size(); ++i)
    {
        const auto rec = 12 + 16 * i;
        std::copy (tables[i].tag.begin(), tables[i].tag.end(), font.begin() + (std::ptrdiff_t) rec);
        // The offset is the buffer size before this table is appended, so each table lands exactly
        // where its record points.
        putU32 (font, rec + 8, (uint32_t) font.size());
        putU32 (font, rec + 12,
                tables[i].lengthOverride != 0 ? tables[i].lengthOverride : (uint32_t) tables[i].data.size());
        font.insert (font.end(), tables[i].data.begin(), tables[i].data.end());
    }
    return font;
}

// unitsPerEm goes at byte 18. The length check keeps that write inside very short tables.
Table head (int unitsPerEm, std::size_t length = 54)
{
    Table t{"head", Bytes (length)};
    if (length >= 20)
        putU16 (t.data, 18, unitsPerEm);
    return t;
}

// Ascender at byte 4 and descender at byte 6; the rest of the 36 bytes stay zero.
Table hhea (int ascender, int descender)
{
    Table t{"hhea", Bytes (36)};
    putU16 (t.data, 4, ascender);
    putU16 (t.data, 6, descender);
    return t;
}

// The typo ascender and descender go at bytes 68 and 70 of a 78-byte table.
Table os2 (int typoAscender, int typoDescender)
{
    Table t{"OS/2", Bytes (78)};
    putU16 (t.data, 68, typoAscender);
    putU16 (t.data, 70, typoDescender);
    return t;
}

struct MetricsCase
{
    const char* name;
    Bytes font;
    float expected;
};

class SfntLineHeight : public testing::TestWithParam<MetricsCase>
{
};

TEST_P (SfntLineHeight, PerEm)
{
    const auto& c = GetParam();
    // Each expected value is (ascender − descender) / unitsPerEm, and 0 means rejected. For
    // example, hhea 800/−200 over 1000 gives 1.0, hhea 1900/−500 over 2000 gives 1.2, and the OS/2
    // fallback 900/−300 over 1000 gives 1.2.
    EXPECT_FLOAT_EQ (SfntMetrics::lineHeightPerEm (c.font.data(), c.font.size()), c.expected);
}

Bytes truncated (Bytes font, std::size_t size)
{
    font.resize (size);
    return font;
}

Table overlong (Table t)
{
    // The directory then claims 4096 bytes, far past the end of the buffer.
    t.lengthOverride = 4096;
    return t;
}

INSTANTIATE_TEST_SUITE_P (
    Ui, SfntLineHeight,
    testing::Values (MetricsCase{"HorizontalHeader", makeFont ({head (1000), hhea (800, -200)}), 1.0f},
                     MetricsCase{"TablesInAnyOrder", makeFont ({hhea (1900, -500), head (2000)}), 1.2f},
                     MetricsCase{"ZeroHeaderFallsBackToOs2", makeFont ({head (1000), hhea (0, 0), os2 (900, -300)}),
                                 1.2f},
                     MetricsCase{"ZeroHeaderWithoutOs2", makeFont ({head (1000), hhea (0, 0)}), 0.0f},
                     MetricsCase{"NoHorizontalHeader", makeFont ({head (1000), os2 (900, -300)}), 0.0f},
                     MetricsCase{"ZeroUnitsPerEm", makeFont ({head (0), hhea (800, -200)}), 0.0f},
                     MetricsCase{"InvertedLine", makeFont ({head (1000), hhea (-200, 800)}), 0.0f},
                     MetricsCase{"HeadTooShort", makeFont ({head (1000, 40), hhea (800, -200)}), 0.0f},
                     MetricsCase{"TableRunsPastTheEnd", makeFont ({head (1000), overlong (hhea (800, -200))}), 0.0f},
                     MetricsCase{"DirectoryCutShort", truncated (makeFont ({head (1000), hhea (800, -200)}), 30), 0.0f},
                     MetricsCase{"ShorterThanTheHeader", Bytes (11), 0.0f}),
    [] (const auto& info) { return std::string (info.param.name); });
} // namespace
