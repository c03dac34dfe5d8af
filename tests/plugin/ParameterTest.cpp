#include "PluginProcessor.h"

#include <gtest/gtest.h>

TEST (Parameters, EightInHostOrder)
{
    TessalyProAudioProcessor processor;
    const auto& list = processor.getParameters();
    ASSERT_EQ (list.size(), 8);
    const char* ids[] = { "strength", "engine_type", "dereverb_amount", "smooth_mul", "voice_mode", "latency_mode", "drv_boost", "balance" };
    for (int i = 0; i < 8; ++i)
        EXPECT_EQ (dynamic_cast<juce::AudioProcessorParameterWithID*> (list[i])->paramID, ids[i]);
    EXPECT_EQ (processor.getName(), "Tessaly 1.1");
}
