#pragma once

#include <juce_core/juce_core.h>

/** Per-user files outside the host's session: the product folder in the user's documents folder,
    "settings.txt" with the option "forceInstanceNo", and "editorsize.txt".

    Message thread only. Every file operation fails silently: a missing or unreadable file means
    defaults, a failed write leaves the old file.
*/
struct TslRuntimeOptions
{
    /** Documents/"Tessaly" (not created here). */
    static juce::File getProductFolder();

    /** Documents/"Tessaly"/"settings.txt": key=value lines. */
    static juce::File getSettingsFile();

    /** "editorsize.txt" beside the settings file: "<width>x<height>", no line end. */
    static juce::File getEditorSizeFile();

    /** Process-wide flag "show the instance number instead of the host's track name".
        Read from the settings file once, on first use; afterwards only the toggle changes it
        (see setForceInstanceNumber). */
    static bool& forceInstanceNumberCache();

    /** True when the settings file exists, is a file and its text contains "forceInstanceNo=1". */
    static bool readForceInstanceNumberOption();

    /** Sets the cached flag and stores it as "forceInstanceNo=1" or "=0" (the about overlay's toggle). */
    static void setForceInstanceNumber (bool shouldForce);

    /** Stores key=value as the last line of the settings file, dropping earlier lines for the same
        key and blank lines; every other line is kept as it is. */
    static void writeOption (const juce::String& key, const juce::String& value);

    /** Reads the stored editor size. Each of `width` and `height` (EditorSize's range) is replaced only
        when the file holds a valid value for it; otherwise the caller's value stays. */
    static void readEditorSize (int& width, int& height);

    /** Replaces "editorsize.txt" with "<width>x<height>" (the editor's destructor calls this). */
    static void writeEditorSize (int width, int height);
};
