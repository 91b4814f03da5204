/*
 * Builds and walks the list of user presets by plain file operations, holding no state of its own.
 * A folder scan yields a sorted array, and the index found in it for the current preset is what
 * the stepping arithmetic moves.
 */
#include "presets/PresetList.h"

#include "presets/PresetFiles.h"

#include <algorithm>

namespace PresetList
{
    void sortUserFiles (juce::Array<juce::File>& files)
    {
        std::stable_sort (files.begin(), files.end(), [] (const juce::File& a, const juce::File& b) {
            return a.getFullPathName().toUpperCase().compare (b.getFullPathName().toUpperCase()) < 0;
        });
    }

    juce::Array<juce::File> listUserFiles (const juce::File& userFolder)
    {
        // Matched here rather than by the wildcard so ".XML" counts on case-sensitive file systems.
        juce::Array<juce::File> files;
        for (const auto& f : userFolder.findChildFiles (juce::File::findFiles, false, "*"))
            if (f.getFileName().endsWithIgnoreCase (".xml"))
                files.add (f);
        sortUserFiles (files);
        return files;
    }

    juce::String listNameFor (const juce::String& presetName)
    {
        // The four characters dropped are the ".xml" that fileNameFor appends, so the result has
        // the same legal spelling as a saved file.
        return PresetFiles::fileNameFor (presetName).dropLastCharacters (4);
    }

    int findCurrent (const juce::Array<juce::File>& files, const juce::String& currentPresetName)
    {
        const auto name = listNameFor (currentPresetName);
        for (int i = 0; i < files.size(); ++i)
            if (files.getReference (i).getFileNameWithoutExtension() == name)
                return i;
        return -1;
    }

    int stepIndex (int current, int delta, int numEntries) noexcept
    {
        // An empty list has no entry to step to, and the modulo below would divide by zero.
        if (numEntries <= 0)
            return -1;
        // The inner remainder can be negative: from 0 by -1 among 5 it is -1, plus 5 gives 4, the
        // last entry.
        return (numEntries + (current + delta) % numEntries) % numEntries;
    }
}
