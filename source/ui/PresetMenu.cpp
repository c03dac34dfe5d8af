/*
 * Builds the preset key's popup menu and carries out the chosen item through EditorServices. build
 * gives factory programs ids from 1000 by their index in the factory table, split into zero- and
 * low-latency submenus, and gives user files ids from 2000 by their position in the list.
 * handleResult must get the same list to map an id back to a file. Saving goes through an
 * asynchronous file chooser held by the editor, whose result returns to the editor's
 * savePresetFile; saveChosenFile passes the write to the preset file service.
 */
#include "ui/PresetMenu.h"

#include "plugin/FactoryPrograms.h"
#include "services/PresetFiles.h"
#include "ui/EditorServices.h"

namespace PresetMenu
{
namespace
{

// Creates the presets folder if needed and suggests a default file name inside it. Storing the
// chooser in the editor's slot keeps it alive until the callback and replaces any earlier chooser.
void launchSaveDialog (EditorServices& editor)
{
    const auto folder = tsl_presets::ensurePresetsFolder();
    auto& chooser = editor.getPresetChooser();
    chooser = std::make_unique<juce::FileChooser> ("Save Tessaly preset", folder.getChildFile ("MyPreset.tslpreset"),
                                                   "*.tslpreset");

    const auto flags = juce::FileBrowserComponent::saveMode | juce::FileBrowserComponent::canSelectFiles |
                       juce::FileBrowserComponent::warnAboutOverwriting;
    juce::WeakReference<EditorServices> safe (&editor);

    chooser->launchAsync (flags,
                          [safe] (const juce::FileChooser& fc)
                          {
                              // The chooser belongs to the editor; a result arriving after the window closed is
                              // dropped.
                              if (auto* owner = safe.get())
                                  owner->savePresetFile (fc.getResult());
                          });
}
} // namespace

juce::PopupMenu build (const juce::Array<juce::File>& userPresets)
{
    // The factory list is the one the host sees: zero-latency programs first, then the low-latency ones.
    juce::PopupMenu zeroLatency, lowLatency;
    // Ids keep the factory index, not the position within a submenu, so subtracting
    // firstProgramItem gives back the program whichever submenu holds it.
    for (int i = 0; i < tsl_presets::kNumPresets; ++i)
        (tsl_presets::kPresets[i].latency == 0 ? zeroLatency : lowLatency)
            .addItem (firstProgramItem + i, tsl_presets::kPresets[i].name);

    juce::PopupMenu menu;
    menu.addSubMenu ("Zero Latency", zeroLatency);
    menu.addSubMenu ("Low Latency", lowLatency);

    if (!userPresets.isEmpty())
    {
        juce::PopupMenu user;
        for (int i = 0; i < userPresets.size(); ++i)
            user.addItem (firstUserItem + i, userPresets.getReference (i).getFileNameWithoutExtension());
        menu.addSubMenu ("User", user);
    }

    menu.addSeparator();
    menu.addItem (saveItem, "Save preset...");
    menu.addItem (openFolderItem, "Open presets folder");
    return menu;
}

void handleResult (EditorServices* editor, int result, const juce::Array<juce::File>& userPresets)
{
    // 0 is the result of a dismissed menu.
    if (editor == nullptr || result == 0)
        return;

    // Ids are checked from the highest base down, because user ids are also above
    // firstProgramItem. With three user files, 2005 does nothing.
    if (result >= firstUserItem)
    {
        const int index = result - firstUserItem;
        if (juce::isPositiveAndBelow (index, userPresets.size()))
            editor->loadPresetFile (userPresets.getReference (index));
    }
    else if (result >= firstProgramItem)
    {
        editor->chooseFactoryProgram (result - firstProgramItem);
    }
    else if (result == openFolderItem)
    {
        tsl_presets::ensurePresetsFolder().revealToUser();
    }
    else if (result == saveItem)
    {
        launchSaveDialog (*editor);
    }
}

juce::File saveChosenFile (TessalyProAudioProcessor& processor, const juce::File& chosen, juce::String* error)
{
    return tsl_presets::savePreset (processor, chosen, error);
}
} // namespace PresetMenu
