#include "tools/render/Listings.h"

#include "params/ParameterTable.h"
#include "presets/PresetFiles.h"
#include "presets/PresetList.h"

#include <iostream>

namespace
{
    juce::String number (float value)
    {
        return juce::String (value, 4).trimCharactersAtEnd ("0").trimCharactersAtEnd (".");
    }

    // The same table the plug-in builds its parameters from, so the list cannot drift from it.
    void listParameters()
    {
        const auto column = [] (const juce::String& text, int width) { return text.paddedRight (' ', width) + "  "; };
        std::cout << column ("ID", 10) << column ("NAME", 13) << column ("RANGE", 12) << column ("DEFAULT", 7) << "UNIT\n";
        for (const auto& info : ParameterIds::table)
        {
            const auto range = number (info.minimum) + " ... " + number (info.maximum);
            std::cout << column (info.id, 10) << column (info.name, 13) << column (range, 12)
                      << column (number (info.defaultValue), 7) << info.unit << "\n";
        }
        std::cout << "Set one with --set ID=VALUE, in the units shown (0 ... 1 where there is none).\n";
    }

    // In the order the plug-in's preset menu shows them: the factory presets in their own order
    // (those whose files are there), then the user's files sorted by name.
    void listPresets()
    {
        // As for --preset: the plug-in writes its factory presets when its window first opens,
        // which may not have happened yet.
        PresetFiles::installFactoryPresets ([] { return PresetFiles::defaultStateTree(); });

        const auto factoryFolder = PresetFiles::factoryFolder();
        std::cout << "Factory presets (" << factoryFolder.getFullPathName() << "):\n";
        for (const auto& name : PresetFiles::factoryPresetNames())
        {
            const auto file = PresetFiles::fileIn (factoryFolder, name);
            if (file != juce::File() && file.existsAsFile())
                std::cout << "  " << name << "\n";
        }

        const auto userFolder = PresetFiles::userFolder();
        const auto userFiles = PresetList::listUserFiles (userFolder);
        std::cout << "User presets (" << userFolder.getFullPathName() << "):" << (userFiles.isEmpty() ? " none\n" : "\n");
        for (const auto& file : userFiles)
            std::cout << "  " << file.getFileNameWithoutExtension() << "\n";
        std::cout << "Render with one using --preset NAME.\n";
    }
}

int runListings (const RenderOptions& options)
{
    if (options.listParams)
        listParameters();
    if (options.listParams && options.listPresets)
        std::cout << "\n";
    if (options.listPresets)
        listPresets();
    std::cout << std::flush;
    return std::cout.good() ? 0 : 1;
}
