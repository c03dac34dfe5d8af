#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

class EditorServices;
class TessalyProAudioProcessor;

/** The preset key's menu: the twelve factory programs in two submenus, the user's preset files, saving
    the current settings and opening the presets folder. The menu is rebuilt (and the folder re-listed)
    every time it opens; its result is handled asynchronously with the file list captured at build time. */
namespace PresetMenu
{
enum ItemId
{
    saveItem = 1,
    openFolderItem = 2,
    firstProgramItem = 1000,
    firstUserItem = 2000
};

/** The menu for the given sorted list of user preset files. */
juce::PopupMenu build (const juce::Array<juce::File>& userPresets);

/** Acts on a result: 1000 ... 1999 choose a factory program, 2000 + i loads user preset i of `userPresets`
    (nothing when out of range), 1 opens the save dialog, 2 reveals the presets folder, 0 does nothing.
    `editor` may be null when the window closed while the menu was open; then nothing happens. */
void handleResult (EditorServices* editor, int result, const juce::Array<juce::File>& userPresets);

/** Completion of the save dialog: writes the processor's current values to `chosen` with the extension
    ".tslpreset"; an empty path (cancelled) writes nothing. Returns the file written or {}; when the write
    failed, error (if given) says why, ready to show to the user. */
juce::File saveChosenFile (TessalyProAudioProcessor& processor, const juce::File& chosen,
                           juce::String* error = nullptr);
} // namespace PresetMenu
