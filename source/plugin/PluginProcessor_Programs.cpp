/*
 * Exposes the factory program table as the host's program list: selecting an index pushes that
 * entry's values through applyPresetValues and records the index, and each name is tagged [LL]
 * when its latency field is 1, otherwise [ZL].
 */
#include "plugin/FactoryPrograms.h"
#include "plugin/PluginProcessor.h"

int TessalyProAudioProcessor::getNumPrograms()
{
    return tsl_presets::kNumPresets;
}

int TessalyProAudioProcessor::getCurrentProgram()
{
    // Clamped, so an out-of-range stored index still reports a valid program.
    return juce::jlimit (0, tsl_presets::kNumPresets - 1, currentProgram.load());
}

void TessalyProAudioProcessor::setCurrentProgram (int index)
{
    if (index < 0 || index >= tsl_presets::kNumPresets)
        return;

    const auto& program = tsl_presets::kPresets[index];
    applyPresetValues (program.engine, program.strength, program.smooth, program.dereverb, program.balance,
                       program.latency);
    currentProgram.store (index);
}

const juce::String TessalyProAudioProcessor::getProgramName (int index)
{
    if (index < 0 || index >= tsl_presets::kNumPresets)
        return {};
    const auto& program = tsl_presets::kPresets[index];
    return juce::String (program.name) + (program.latency == 1 ? " [LL]" : " [ZL]");
}

void TessalyProAudioProcessor::changeProgramName (int, const juce::String&) {}
