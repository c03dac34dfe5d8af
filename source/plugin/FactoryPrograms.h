#pragma once

namespace tsl_presets
{
/** One factory program: a named starting point in plain parameter units. */
struct FactoryProgram
{
    const char* name;
    int engine;  ///< 0 LOW CPU, 1 HIGH CPU
    int latency; ///< 0 ZERO, 1 LOW
    float strength;
    float smooth;
    float dereverb;
    float balance;
};

constexpr int kNumPresets = 12;

/** Six starting points, first in zero-latency (0…5), then the same six in low-latency form (6…11). */
inline constexpr FactoryProgram kPresets[kNumPresets] = {
    {"Good starting point", 0, 0, 30.0f, 1.0f, 60.0f, 100.0f},
    {"Like other tools", 0, 0, 30.0f, 1.0f, 100.0f, 100.0f},
    {"Soft Denoise", 1, 0, 40.0f, 1.0f, 0.0f, 100.0f},
    {"Handheld in Knee-position", 0, 0, 90.0f, 1.0f, 50.0f, 100.0f},
    {"Lifesaver", 0, 0, 100.0f, 1.0f, 80.0f, 100.0f},
    {"Make it sound good", 1, 0, 50.0f, 1.0f, 100.0f, 100.0f},
    {"Good starting point", 0, 1, 30.0f, 1.0f, 60.0f, 100.0f},
    {"Like other tools", 0, 1, 30.0f, 1.0f, 100.0f, 100.0f},
    {"Soft Denoise", 1, 1, 40.0f, 1.0f, 0.0f, 100.0f},
    {"Handheld in Knee-position", 0, 1, 90.0f, 1.0f, 50.0f, 100.0f},
    {"Lifesaver", 0, 1, 100.0f, 1.0f, 80.0f, 100.0f},
    {"Make it sound good", 1, 1, 50.0f, 1.0f, 100.0f, 100.0f},
};
} // namespace tsl_presets
