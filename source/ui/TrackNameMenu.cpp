#include "ui/TrackNameMenu.h"

#include "PluginEditor.h"

namespace TrackNameMenu
{
juce::PopupMenu build (bool hasUserLabel)
{
    juce::PopupMenu menu;
    menu.addItem (renameItem, "Rename track display...");
    menu.addItem (resetItem, "Reset to DAW name", hasUserLabel);
    return menu;
}

void handleResult (TessalyProAudioProcessorEditor* editor, int result)
{
    if (editor == nullptr)
        return;

    if (result == renameItem)
    {
        editor->openTrackNameEditor();
    }
    else if (result == resetItem)
    {
        editor->getProcessor().setUserTrackName ({});
        editor->repaint();
    }
}
} // namespace TrackNameMenu
