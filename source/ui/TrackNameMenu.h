#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

class EditorServices;

/** The popup menu of the track display: rename the label, or go back to the host's track name. */
namespace TrackNameMenu
{
enum ItemId
{
    renameItem = 1,
    resetItem = 2
};

/** "Rename track display..." always; "Reset to DAW name" only while a user label is set. */
juce::PopupMenu build (bool hasUserLabel);

/** Acts on the menu's result. `editor` may be null when the window closed while the menu was open;
    then nothing happens, as for a dismissed menu (0). */
void handleResult (EditorServices* editor, int result);
} // namespace TrackNameMenu
