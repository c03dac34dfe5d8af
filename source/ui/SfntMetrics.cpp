/*
 * Reads just enough of an sfnt font's table directory to compute line height per em. findTable
 * walks the 16-byte records after the 12-byte header. It returns a table only when its offset and
 * length lie inside the buffer and it is at least as long as the fields read from it.
 * lineHeightPerEm then takes units per em from head and ascender and descender from hhea, or from
 * OS/2 when both are zero.
 */
#include "ui/SfntMetrics.h"

#include <cstdint>
#include <cstring>

namespace SfntMetrics
{
namespace
{
// sfnt numbers are big-endian.
int readU16 (const unsigned char* p)
{
    return (p[0] << 8) | p[1];
}
int readS16 (const unsigned char* p)
{
    // Casting through uint16_t and int16_t restores the sign: bytes FF FE read as 65534 and become
    // -2.
    return (int) (int16_t) (uint16_t) readU16 (p);
}
uint32_t readU32 (const unsigned char* p)
{
    return ((uint32_t) p[0] << 24) | ((uint32_t) p[1] << 16) | ((uint32_t) p[2] << 8) | p[3];
}

/** Finds a table of an sfnt font; returns nullptr when absent or out of bounds. */
const unsigned char* findTable (const unsigned char* data, std::size_t size, const char* tag, std::size_t minLength)
{
    if (size < 12)
        return nullptr;
    // The table count sits at byte 4 of the header; records start at byte 12.
    const auto numTables = (std::size_t) readU16 (data + 4);
    for (std::size_t i = 0; i < numTables; ++i)
    {
        const auto* rec = data + 12 + 16 * i;
        // Each record is bounds-checked before it is read, so a count larger than the buffer can
        // hold ends the search with nullptr.
        if (rec + 16 > data + size)
            return nullptr;
        if (std::memcmp (rec, tag, 4) == 0)
        {
            const auto offset = (std::size_t) readU32 (rec + 8);
            const auto length = (std::size_t) readU32 (rec + 12);
            // Comparing size - offset avoids overflowing offset + length. minLength keeps the
            // fixed offsets read later inside the table: head at 18, hhea at 4 and 6, OS/2 at 68
            // and 70.
            if (length < minLength || offset > size || size - offset < length)
                return nullptr;
            return data + offset;
        }
    }
    return nullptr;
}
} // namespace

float lineHeightPerEm (const void* fontData, std::size_t size)
{
    const auto* data = static_cast<const unsigned char*> (fontData);
    const auto* head = findTable (data, size, "head", 54);
    const auto* hhea = findTable (data, size, "hhea", 36);
    if (head == nullptr || hhea == nullptr)
        return 0.0f;

    const int unitsPerEm = readU16 (head + 18);
    int ascender = readS16 (hhea + 4);
    int descender = readS16 (hhea + 6);
    // Descender is conventionally negative, so ascender - descender is the full height: 800 and
    // -200 at 1000 units per em give 1.0. Without OS/2 both stay zero and the check below returns
    // 0.
    if (ascender == 0 && descender == 0)
        if (const auto* os2 = findTable (data, size, "OS/2", 72))
        {
            ascender = readS16 (os2 + 68);
            descender = readS16 (os2 + 70);
        }

    if (unitsPerEm <= 0 || ascender - descender <= 0)
        return 0.0f;
    return (float) (ascender - descender) / (float) unitsPerEm;
}
} // namespace SfntMetrics
