/*
 * Builds the track display's two-item popup and forwards the chosen item to EditorServices, to
 * open the label editor or reset the label.
 */
#include "ui/TrackNameMenu.h"

#include "ui/EditorServices.h"

namespace TrackNameMenu
{
juce::PopupMenu build (bool hasUserLabel)
{
    juce::PopupMenu menu;
    menu.addItem (renameItem, "Rename track display...");
    menu.addItem (resetItem, "Reset to DAW name", hasUserLabel);
    return menu;
}

void handleResult (EditorServices* editor, int result)
{
    if (editor == nullptr)
        return;

    // Any other result, including 0 for a dismissed menu, matches neither branch and does nothing.
    if (result == renameItem)
    {
        editor->openTrackNameEditor();
    }
    else if (result == resetItem)
    {
        editor->resetTrackName();
    }
}
} // namespace TrackNameMenu
