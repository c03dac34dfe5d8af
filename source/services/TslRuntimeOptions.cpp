/*
 * Reads and writes the per-user option files. Every read goes through optionsText, which yields
 * empty text for an unusable file, so each reader keeps its defaults. Writes create the product
 * folder when needed and replace the whole file. The force-instance-number flag is read once into
 * a function-local static, and afterwards only direct writes to that cache change it.
 */
#include "services/TslRuntimeOptions.h"
#include "services/EditorSize.h"

#include "services/SmallFiles.h"

#include <cstdlib>

namespace
{
/** The text of an options file; empty when it is missing or unusable (see tsl_files). */
juce::String optionsText (const juce::File& file)
{
    juce::String text;
    tsl_files::readSmallTextFile (file, text);
    return text;
}

/** C-library integer reading (leading spaces and sign, digits up to the first non-digit, 0 if none). */
long leadingInteger (const juce::String& text)
{
    // Example: " 800" gives 800. Overflowing text gives LONG_MAX, which the range checks in
    // readEditorSize then reject.
    return std::strtol (text.toRawUTF8(), nullptr, 10);
}
} // namespace

juce::File TslRuntimeOptions::getProductFolder()
{
    return juce::File::getSpecialLocation (juce::File::userDocumentsDirectory).getChildFile ("Tessaly");
}

juce::File TslRuntimeOptions::getSettingsFile()
{
    return getProductFolder().getChildFile ("settings.txt");
}

juce::File TslRuntimeOptions::getEditorSizeFile()
{
    return getSettingsFile().getSiblingFile ("editorsize.txt");
}

bool TslRuntimeOptions::readForceInstanceNumberOption()
{
    // This is a plain substring test, so any line containing this text counts, for example
    // "forceInstanceNo=12".
    return optionsText (getSettingsFile()).contains ("forceInstanceNo=1");
}

bool& TslRuntimeOptions::forceInstanceNumberCache()
{
    // Initialised on the first call only. Later edits to the file are not seen for the rest of the
    // process.
    static bool flag = readForceInstanceNumberOption();
    return flag;
}

void TslRuntimeOptions::setForceInstanceNumber (bool shouldForce)
{
    forceInstanceNumberCache() = shouldForce;
    writeOption ("forceInstanceNo", shouldForce ? "1" : "0");
}

void TslRuntimeOptions::writeOption (const juce::String& key, const juce::String& value)
{
    const auto file = getSettingsFile();
    if (file.isDirectory())
        return; // replacing would remove an empty folder of that name
    file.getParentDirectory().createDirectory();

    juce::StringArray lines;
    lines.addLines (optionsText (file));

    const auto prefix = key + "=";
    // Walks backwards so that removing a line does not shift lines still to be visited.
    for (int i = lines.size(); --i >= 0;)
        if (lines[i].trim().isEmpty() || lines[i].trimStart().startsWith (prefix))
            lines.remove (i);

    lines.add (prefix + value);
    // Lines are joined with "\n", and replaceWithText writes each line end as "\r\n".
    file.replaceWithText (lines.joinIntoString ("\n") + "\n", false, false, "\r\n");
}

void TslRuntimeOptions::readEditorSize (int& width, int& height)
{
    const auto text = optionsText (getEditorSizeFile()).trim();
    // The 'x' must come after at least one character, so "x600" or text without an 'x' leaves both
    // values. For "1200x800", x is 4, w is 1200 and h is 800, and each value is applied only if it
    // is inside EditorSize's range.
    const int x = text.indexOfChar ('x');
    if (x <= 0)
        return;

    const long w = leadingInteger (text.substring (0, x));
    const long h = leadingInteger (text.substring (x + 1));
    if (w >= EditorSize::minWidth && w <= EditorSize::maxWidth)
        width = (int) w;
    if (h >= EditorSize::minHeight && h <= EditorSize::maxHeight)
        height = (int) h;
}

void TslRuntimeOptions::writeEditorSize (int width, int height)
{
    const auto file = getEditorSizeFile();
    if (file.isDirectory())
        return;
    file.getParentDirectory().createDirectory();
    file.replaceWithText (juce::String (width) + "x" + juce::String (height), false, false, "\r\n");
}
