#pragma once

#include <juce_core/juce_core.h>

/** Reading the plug-in's own small text files (presets, options). Their names are predictable, so
    anything can sit there: a FIFO would block the message thread for ever, a device or a huge file
    would take seconds and memory before being found useless. */
namespace tsl_files
{
/** Far above any real preset or options file (under a kilobyte). */
constexpr juce::int64 maxSmallFileBytes = 1 << 20;

/** Reads a whole file that must be a regular file of at most maxBytes. Returns an empty string on
    success, otherwise why it was refused (data is then empty). Never blocks on FIFOs or devices. */
juce::String readSmallFile (const juce::File& file, juce::MemoryBlock& data, juce::int64 maxBytes = maxSmallFileBytes);

/** File contents decoded as juce::File::loadFileAsString decodes them (UTF-8, or UTF-16 with a
    byte-order mark). */
juce::String decodeText (const void* data, size_t size);

/** readSmallFile decoded by decodeText. */
juce::String readSmallTextFile (const juce::File& file, juce::String& text, juce::int64 maxBytes = maxSmallFileBytes);
} // namespace tsl_files
