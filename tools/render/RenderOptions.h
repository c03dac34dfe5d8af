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
    bool quiet = false; ///< no progress bar even on a terminal

    /** Parses argv; returns an error text (empty on success). */
    juce::String parse (int argc, char** argv);

    static const char* usage();
};
