#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

/** Sets one of the processor's parameters from "id=value" text, as a host automation move would.

    The value is the parameter's plain value ("strength=37.5", "engine_type=1"); a choice parameter also
    takes one of its choice texts, ignoring case ("latency_mode=LOW"), and any parameter takes a text its
    own text-to-value conversion reads back to the same text ("balance=MID").
    Returns an error text, empty on success.
*/
juce::String assignParameter (juce::AudioProcessor& processor, const juce::String& assignment);

/** The IDs of the processor's parameters, in host order, for error messages. */
juce::StringArray parameterIds (juce::AudioProcessor& processor);
