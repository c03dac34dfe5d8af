#pragma once

#include <juce_core/juce_core.h>

/** The commands of tessaly-host. Each returns the process exit code. */
namespace host_commands
{
/** Prints the plug-in's parameters: ID, name, range, steps and default value text. */
int list (const juce::File& bundle);

/** Renders IN through the plug-in (offline, latency compensated) into a 32-bit float WAV. */
int process (const juce::File& bundle, const juce::File& in, const juce::File& out, const juce::StringArray& sets,
             int blockSize);

/** Sets parameters, saves the state, restores it into a second instance and compares. Prints OK or FAIL. */
int state (const juce::File& bundle);

/** Prints the latency the plug-in reports after preparation (and a few blocks of silence). */
int latency (const juce::File& bundle, const juce::StringArray& sets);
} // namespace host_commands
