#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include "editor/PresetPill.h"

#include <functional>

class PresetManager;

// The preset selector at the top of the window and everything behind it: the ordered list of
// preset files (factory presets first, then the user's), stepping with the pill's arrows, the
// preset menu, and the save, replace and delete dialogs. Every change goes through the
// processor's PresetManager; the bar only shows the outcome.
//
// The menus and dialogs answer asynchronously; their callbacks hand the answer to the
// handle... functions, and do nothing once the bar is gone.
class PresetBar : public juce::Component
{
public:
    // Menu commands after the preset entries.
    static constexpr int saveCommandId = 1001;
    static constexpr int deleteCommandId = 1002;

    // Menu item id of entry `index`: index + 1, skipping the two command ids so that a list of
    // a thousand or more presets can never shadow "Save preset..." or "Delete preset".
    static int itemIdForIndex (int index) noexcept;

    // The entry a menu result stands for, or -1 when it is not a preset entry.
    static int indexForItemId (int itemId, int numEntries) noexcept;

    explicit PresetBar (PresetManager& presetManager);
    ~PresetBar() override = default;

    void resized() override;

    void rebuildPresetList();
    void loadPresetAt (int index);
    void stepPreset (int delta);

    juce::PopupMenu buildPresetMenu();
    void showPresetMenu();
    void handlePresetMenuResult (int result);

    void showSavePresetDialog();
    void handleSaveDialogResult (int result, const juce::String& enteredName);
    // Asked when the name's file already holds a preset of another name (names can share a
    // file); the answer saves under name, replacing storedName, or does nothing.
    void showReplacePresetDialog (const juce::String& name, const juce::String& storedName);
    void handleReplacePresetDialogResult (int result, const juce::String& name, const juce::String& storedName);
    void showDeletePresetDialog();
    void handleDeleteDialogResult (int result, const juce::File& target);

    // Brings the pill up to date with the current preset's name and whether the sound still
    // matches it (a host may change either at any time); cheap when nothing changed.
    void refresh();

    // Called whenever the current preset's reference values may have changed (another preset
    // loaded or saved, or the shown name or match changed).
    std::function<void()> onPresetChanged;

    // What kept the factory presets or the user's folder from being listed at the last rebuild,
    // naming the path at fault and the system's reason; the menu shows it where those presets
    // would be. Empty when nothing did.
    const juce::String& getFactoryProblem() const noexcept { return factoryProblem; }
    const juce::String& getUserProblem() const noexcept { return userProblem; }

    PresetPill& getPill() noexcept { return pill; }
    const juce::Array<juce::File>& getPresetFiles() const noexcept { return presetFiles; }
    int getNumFactoryPresets() const noexcept { return numFactoryPresets; }

private:
    void savePresetAndShow (const juce::String& name, bool replaceAnotherPreset);
    void presetChanged();
    // Dialogs are centred on the window, as the bar is only the strip at its top.
    juce::Component* dialogParent() noexcept;

    PresetManager& presets;
    PresetPill pill;

    juce::Array<juce::File> presetFiles;
    int numFactoryPresets = 0;
    juce::String factoryProblem, userProblem;

    juce::String lastShownPresetName;
    bool lastShownMatch = true;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (PresetBar)
};
