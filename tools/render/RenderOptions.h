#pragma once

#include <juce_core/juce_core.h>

/** Command line of tessaly-render, parsed but not yet checked against the processor. */
struct RenderOptions
{
    juce::File input;
    juce::File output;
    int program = -1;       ///< factory program to choose first; -1 leaves the instance's defaults
    juce::File preset;      ///< .tslpreset file applied after the program, if set
    juce::StringArray sets; ///< "id=value" assignments, applied last and in order
    int blockSize = 512;
    bool quiet = false;     ///< no progress bar even on a terminal
    bool live = false;      ///< real-time pacing: nothing waits for the worker
    juce::File oracleClean; ///< with oracleNoise: ideal gains instead of the network
    juce::File oracleNoise;
    int oracleLag = 0; ///< hops by which the ideal records come later than the network's

    /** Parses argv; returns an error text (empty on success). */
    juce::String parse (int argc, char** argv);

    static const char* usage();
};
