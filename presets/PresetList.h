#pragma once

#include <juce_core/juce_core.h>

// The pieces of the editor's preset list that do not need a window: ordering user files,
// finding the current entry, stepping with wrap-around, and the preset menu's item ids.
namespace PresetList
{
    // Menu commands after the preset entries.
    inline constexpr int saveCommandId = 1001;
    inline constexpr int deleteCommandId = 1002;

    // Menu item id of entry `index`: index + 1, skipping the two command ids so that a list of
    // a thousand or more presets can never shadow "Save preset..." or "Delete preset".
    int itemIdForIndex (int index) noexcept;

    // The entry a menu result stands for, or -1 when it is not a preset entry.
    int indexForItemId (int itemId, int numEntries) noexcept;

    // Ascending by full path, case folded, character by character: "Name x.xml" sorts before
    // "Name.xml" because the space comes before the dot.
    void sortUserFiles (juce::Array<juce::File>& files);

    // Every "*.xml" file directly inside the folder (any case of the extension, hidden files too),
    // in the order above.
    juce::Array<juce::File> listUserFiles (const juce::File& userFolder);

    // What a preset's name looks like in the list: its file name without ".xml".
    juce::String listNameFor (const juce::String& presetName);

    // The first entry whose file name without extension equals the current preset's list name
    // (case-sensitive), or -1 when none does.
    int findCurrent (const juce::Array<juce::File>& files, const juce::String& currentPresetName);

    // Entry index after stepping by delta from current, wrapping around in both directions.
    int stepIndex (int current, int delta, int numEntries) noexcept;
}
