#pragma once

#include <cstddef>

/** Reads the line metrics of an OpenType/TrueType (sfnt) font file in memory, without handing it to a
    font engine. Only the tables needed for the line height are read; every offset is checked against
    the buffer, so a damaged file gives 0 rather than a read out of bounds. */
namespace SfntMetrics
{
/** Line height per em as FreeType (and hence JUCE 7 on Linux) measures it: the horizontal header's
    ascender minus descender, or the OS/2 typographic pair when those are zero, over units per em.
    0 when a table is missing or out of bounds, or the values make no sense. */
float lineHeightPerEm (const void* fontData, std::size_t size);
} // namespace SfntMetrics
