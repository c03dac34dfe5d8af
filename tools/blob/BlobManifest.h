#pragma once

#include "BlobWriter.h"

#include <string>

namespace tsn
{
/** Reads a blob manifest (UTF-8 text, one directive per line) into a writer:

        magic TSNW
        preset df256_h112
        arch 256 5 64 112 16 2 80 64 96 481
        seed <u32 decimal>
        tensor <name> <dims comma-separated, or - for a scalar> <raw little-endian float32 file>

    Tensor lines are kept in file order; data paths are relative to the manifest's folder. Blank lines and
    lines starting with '#' are skipped. Returns an empty string on success, else "line N: reason". */
std::string readManifest (const std::string& manifestPath, BlobWriter& writer);
} // namespace tsn
