#pragma once

#include <juce_core/juce_core.h>

// The order of the preset list, without a window (the editor and the render tool share it):
// ordering user files, finding the current entry, stepping with wrap-around.
namespace PresetList
{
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
