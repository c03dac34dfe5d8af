/*
 * With logging compiled in, each line is timestamped under one static lock and appended both to a
 * file in the temporary folder and to the debug output; otherwise every line is dropped.
 */
#include "services/DiagnosticLog.h"

#if ENABLE_LOGGING

void tslLog (const juce::String& line)
{
    static juce::CriticalSection lock;
    const juce::ScopedLock sl (lock);

    static const auto file =
        juce::File::getSpecialLocation (juce::File::tempDirectory).getChildFile ("Tessaly-diagnostics.log");
    const auto stamped = juce::Time::getCurrentTime().toString (true, true, true, true) + " " + line;
    file.appendText (stamped + "\n", false, false, "\n");
    juce::Logger::outputDebugString (stamped);
}

#else

void tslLog (const juce::String&) {}

#endif
