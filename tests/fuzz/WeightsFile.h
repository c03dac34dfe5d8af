/*
 * Reads the file named by TESSALY_WEIGHTS_FILE once, on first use, and returns that same buffer
 * afterwards; a missing or empty file aborts the process with a message.
 */
#pragma once

// The shipped weights blob, read once per fuzzer process from the source tree.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

inline const std::vector<uint8_t>& shippedWeights()
{
    static const std::vector<uint8_t> bytes = []
    {
        std::vector<uint8_t> data;
        if (FILE* f = std::fopen (TESSALY_WEIGHTS_FILE, "rb"))
        {
            uint8_t buffer[65536];
            for (size_t n; (n = std::fread (buffer, 1, sizeof (buffer), f)) > 0;)
                data.insert (data.end(), buffer, buffer + n);
            std::fclose (f);
        }
        if (data.empty())
        {
            std::fprintf (stderr, "cannot read %s\n", TESSALY_WEIGHTS_FILE);
            std::abort();
        }
        return data;
    }();
    return bytes;
}
