#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>

/** The few things the panel's menus ask of the window they were opened from. The editor implements it;
    the menus see nothing else of the editor or the processor, so they can be driven by a stand-in.

    Message thread only. A menu's result can arrive after its window closed: holders keep a
    juce::WeakReference and drop the call when it has gone. */
class EditorServices
{
public:
    virtual ~EditorServices() = default;

    /** Switches to factory program `index` (the first six zero latency, the next six low latency). */
    virtual void chooseFactoryProgram (int index) = 0;

    /** Loads a user preset file (see tsl_presets::loadPreset). */
    virtual void loadPresetFile (const juce::File&) = 0;

    /** Writes the current settings for a save dialog's choice (see PresetMenu::saveChosenFile). */
    virtual void savePresetFile (const juce::File& chosen) = 0;

    /** Where the save dialog is kept while it is open: it must outlive the menu and go with the window. */
    virtual std::unique_ptr<juce::FileChooser>& getPresetChooser() noexcept = 0;

    /** Opens the inline track-name editor over the display, loaded with the user label. */
    virtual void openTrackNameEditor() = 0;

    /** Drops the user label, so the display shows the host's track name again, and redraws. */
    virtual void resetTrackName() = 0;

private:
    JUCE_DECLARE_WEAK_REFERENCEABLE (EditorServices)
};
