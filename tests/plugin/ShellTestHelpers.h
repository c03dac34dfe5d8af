#pragma once

#include "plugin/PluginProcessor.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace shell_test
{
/** Sets a parameter to a plain value as a user move would (gesture, host notification). */
inline void setPlain (TessalyProAudioProcessor& p, const char* id, float value)
{
    auto* parameter = p.parameters.getParameter (id);
    ASSERT_NE (parameter, nullptr) << id;
    parameter->beginChangeGesture();
    parameter->setValueNotifyingHost (parameter->convertTo0to1 (value));
    parameter->endChangeGesture();
}

inline float plain (TessalyProAudioProcessor& p, const char* id)
{
    return p.parameters.getRawParameterValue (id)->load();
}

inline juce::MemoryBlock saveState (TessalyProAudioProcessor& p)
{
    juce::MemoryBlock block;
    p.getStateInformation (block);
    return block;
}

inline void restoreState (TessalyProAudioProcessor& p, const juce::MemoryBlock& block)
{
    p.setStateInformation (block.getData(), (int) block.getSize());
}

/** A state block laid out as the host stores it: "VC2!", length, text, zero byte. */
inline juce::MemoryBlock makeBlock (const juce::String& xmlText)
{
    juce::MemoryOutputStream out;
    out.write ("VC2!", 4);
    const auto utf8 = xmlText.toStdString();
    out.writeInt ((int) utf8.size());
    out.write (utf8.data(), utf8.size());
    out.writeByte (0);
    return out.getMemoryBlock();
}

/** Processors that live for one test; the instance-number and link registries are process-wide, so
    every test must leave none behind. */
struct Instances
{
    std::vector<std::unique_ptr<TessalyProAudioProcessor>> list;

    TessalyProAudioProcessor& add()
    {
        list.push_back (std::make_unique<TessalyProAudioProcessor>());
        return *list.back();
    }
    TessalyProAudioProcessor& operator[] (size_t i) { return *list[i]; }
};
} // namespace shell_test
