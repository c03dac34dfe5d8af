#include "PluginProcessor.h"

void TessalyProAudioProcessor::prepareToPlay (double sampleRate, int)
{
    constexpr double tolerance = 0.5;
    const bool supported = std::abs (sampleRate - 48000.0) < tolerance || std::abs (sampleRate - 96000.0) < tolerance
                           || std::abs (sampleRate - 192000.0) < tolerance;
    rateSupported.store (supported);
    currentSampleRate.store ((int) (sampleRate + 0.5));
    setLatencySamples (0);
}

void TessalyProAudioProcessor::releaseResources() {}

void TessalyProAudioProcessor::processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer&)
{
    juce::ScopedNoDenormals noDenormals;
    for (auto channel = getTotalNumInputChannels(); channel < getTotalNumOutputChannels(); ++channel)
        buffer.clear (channel, 0, buffer.getNumSamples());
}
