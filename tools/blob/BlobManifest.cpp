/*
 * Parses a blob manifest one line at a time into a BlobWriter and stops at the first bad line,
 * returning "line N: reason". The writer is reset first. magic, preset, arch and seed set writer
 * fields, and each tensor line loads a raw little-endian float32 file, resolved against the
 * manifest's folder unless the path is absolute. A tensor's value count must match the product of
 * its dims. The tensor count is checked only after the whole file is read.
 */
#include "BlobManifest.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

namespace tsn
{
namespace
{
// Accepts decimal digits only, so signs, spaces and "+" are refused. strtoull's errno catches
// 64-bit overflow, and the bound then rejects anything from 4294967296 up.
bool parseU32 (const std::string& text, uint32_t& value)
{
    if (text.empty() || text.find_first_not_of ("0123456789") != std::string::npos)
        return false;
    errno = 0;
    const unsigned long long v = std::strtoull (text.c_str(), nullptr, 10);
    if (errno != 0 || v > 0xFFFFFFFFull)
        return false;
    value = (uint32_t) v;
    return true;
}

// "-" gives an empty shape, meaning a scalar. Each comma part must fit in int32. An empty text or
// an empty middle part such as "3,,4" fails. getline drops a trailing empty part, so "3,4," would
// read as two dims, and the final check rejects it. A zero dim is allowed.
bool parseDims (const std::string& text, std::vector<int32_t>& dims)
{
    dims.clear();
    if (text == "-")
        return true;
    std::stringstream stream (text);
    std::string part;
    while (std::getline (stream, part, ','))
    {
        uint32_t d = 0;
        if (!parseU32 (part, d) || d > 0x7FFFFFFFu)
            return false;
        dims.push_back ((int32_t) d);
    }
    return !dims.empty() && text.back() != ',';
}

// Keeps the trailing slash, or returns empty for a bare file name, so folder + relative path works
// in both cases.
std::string folderOf (const std::string& path)
{
    const auto slash = path.find_last_of ('/');
    return slash == std::string::npos ? std::string() : path.substr (0, slash + 1);
}

/** Reads a whole raw float32 file (little-endian); false when it cannot be read or its size is not
    a multiple of 4. */
bool readFloatFile (const std::string& path, std::vector<float>& values)
{
    std::ifstream file (path, std::ios::binary);
    if (!file)
        return false;
    std::vector<char> raw ((std::istreambuf_iterator<char> (file)), std::istreambuf_iterator<char>());
    if (raw.size() % 4 != 0)
        return false;
    values.resize (raw.size() / 4);
    for (size_t i = 0; i < values.size(); ++i)
    {
        const auto* b = reinterpret_cast<const unsigned char*> (raw.data() + 4 * i);
        // Assembles each word from bytes in little-endian order whatever the host's byte order,
        // then copies its bits into the float.
        const uint32_t w = (uint32_t) b[0] | ((uint32_t) b[1] << 8) | ((uint32_t) b[2] << 16) | ((uint32_t) b[3] << 24);
        std::memcpy (&values[i], &w, 4);
    }
    return true;
}
} // namespace

std::string readManifest (const std::string& manifestPath, BlobWriter& writer)
{
    std::ifstream file (manifestPath);
    if (!file)
        return "cannot open " + manifestPath;

    // Starting from a fresh writer keeps values from an earlier use out of the result. After a
    // failure, the writer holds whatever was parsed up to that line.
    writer = BlobWriter();
    const std::string folder = folderOf (manifestPath);
    std::string line;
    int lineNumber = 0;
    while (std::getline (file, line))
    {
        ++lineNumber;
        // Removes the carriage return left by CRLF line endings before splitting.
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        std::stringstream stream (line);
        std::string keyword;
        // Blank and whitespace-only lines fail the extraction. Only the first character of the
        // first token is tested, so "#x" and "# x" are both skipped.
        if (!(stream >> keyword) || keyword[0] == '#')
            continue;
        const auto fail = [lineNumber] (const std::string& why)
        { return "line " + std::to_string (lineNumber) + ": " + why; };

        std::vector<std::string> args;
        // Arguments are split on whitespace, so names and data paths cannot contain spaces.
        for (std::string a; stream >> a;)
            args.push_back (a);

        // Directives may repeat; a later magic, preset, arch or seed line overwrites the earlier
        // value, while tensor lines accumulate in order.
        if (keyword == "magic")
        {
            if (args.size() != 1 || args[0].size() != 4)
                return fail ("magic needs four characters");
            writer.magic = args[0];
        }
        else if (keyword == "preset")
        {
            if (args.size() != 1 || args[0].size() > 256)
                return fail ("preset needs one name of at most 256 bytes");
            writer.preset = args[0];
        }
        else if (keyword == "arch")
        {
            if (args.size() != 10)
                return fail ("arch needs ten values");
            for (size_t i = 0; i < 10; ++i)
                if (!parseU32 (args[i], writer.arch[i]))
                    return fail ("bad arch value " + args[i]);
        }
        else if (keyword == "seed")
        {
            if (args.size() != 1 || !parseU32 (args[0], writer.seed))
                return fail ("seed needs one unsigned 32-bit decimal");
        }
        else if (keyword == "tensor")
        {
            if (args.size() != 3)
                return fail ("tensor needs a name, dims and a data file");
            NamedTensor t;
            t.name = args[0];
            if (t.name.size() > 512)
                return fail ("tensor name longer than 512 bytes");
            if (!parseDims (args[1], t.shape))
                return fail ("bad dims " + args[1]);
            if (t.shape.size() > 8)
                return fail ("more than 8 dims");
            // A path starting with '/' is used as is; any other path is joined to the manifest's
            // folder.
            const std::string dataPath = (!args[2].empty() && args[2][0] == '/') ? args[2] : folder + args[2];
            if (!readFloatFile (dataPath, t.data))
                return fail ("cannot read float32 data " + dataPath);
            // An empty shape leaves the product at 1, so a scalar needs exactly one value. Dims
            // 3,4 need 12 values, which is a 48-byte file.
            unsigned long long product = 1;
            for (int32_t d : t.shape)
                product *= (unsigned long long) d;
            if (product != t.data.size())
                return fail (t.name + ": " + std::to_string (t.data.size()) + " values, dims give " +
                             std::to_string (product));
            writer.tensors.push_back (std::move (t));
        }
        else
        {
            return fail ("unknown directive " + keyword);
        }
    }
    if (writer.tensors.size() > 4096)
        return "more than 4096 tensors";
    return {};
}
} // namespace tsn
