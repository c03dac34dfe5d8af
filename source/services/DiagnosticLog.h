#pragma once

#include <juce_core/juce_core.h>

#ifndef ENABLE_LOGGING
#define ENABLE_LOGGING 0
#endif

/** Hands one diagnostic line (already prefixed with "[TSL] ") to the log.

    The shipped build (ENABLE_LOGGING 0) discards every line: nothing reaches a file, the console or
    the system log. Development builds (CMake option TESSALY_ENABLE_LOGGING) append the line to
    "Tessaly-diagnostics.log" in the system's temporary folder and to the debugger output.

    Message thread only in spirit: it takes a lock and may touch the disk, so the audio thread must
    never call it.
*/
void tslLog (const juce::String& line);

/** True when diagnostic lines are kept (ENABLE_LOGGING 1). */
constexpr bool tslLoggingEnabled() noexcept
{
    return ENABLE_LOGGING != 0;
}
