#pragma once

#include <juce_core/juce_core.h>

/** Keeps a copy of the user manual (page and picture) in the per-user product folder, so that the
    about overlay can open it in the default browser.

    The manual inside the plug-in bundle wins over the copy embedded in the binary; an unchanged file is
    never rewritten. Message thread only; failures are silent.
*/
struct ManualHelper
{
    /** Documents/"Tessaly"/"Manual 1.1". */
    static juce::File getUserManualDir();

    /** The installed page, getUserManualDir()/"Manual.html" (what the about overlay opens). */
    static juce::File getUserManualPage();

    /** (folder of the plug-in binary)/../"Resources"/"Manual.html": the bundle's own manual, if any. */
    static juce::File getBundleManualPath();

    /** Installs page and picture. Without `force` nothing happens when both already exist;
        with `force` each file is refreshed unless its bytes are already identical. */
    static void ensureUserCopy (bool force);

    /** Writes `preferred`'s bytes (when it is a readable, non-empty file) or else the fallback bytes to
        `destination`, unless the destination already holds exactly those bytes.
        Returns true when it wrote successfully. */
    static bool writeUnlessIdentical (const juce::File& destination, const juce::File& preferred, const void* fallback,
                                      size_t fallbackSize);
};
