#include "tools/render/Listings.h"

#include "params/ParameterTable.h"
#include "presets/PresetFiles.h"
#include "tools/render/FileSafety.h"

#include <algorithm>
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
        for (const auto& info : ParameterTable::table)
        {
            const auto range = number (info.minimum) + " ... " + number (info.maximum);
            std::cout << column (info.id, 10) << column (info.name, 13) << column (range, 12)
                      << column (number (info.defaultValue), 7) << info.unit << "\n";
        }
        std::cout << "Set one with --set ID=VALUE, in the units shown (0 ... 1 where there is none).\n";
    }

    // In the order the plug-in's preset menu shows them: the factory presets in their own order
    // (those whose files are there), then the user's files sorted by name. Each under the name
    // that --preset takes for that very file, control characters escaped as in every path the
    // tool prints (presetListedAs takes the name in that form too). False, with the reasons on
    // standard error, when a preset folder cannot be made or read.
    bool listPresets()
    {
        const auto problems = preparePresetFolders();
        const auto presets = PresetFiles::namedPresets();
        const auto numUser = (size_t) std::count_if (presets.begin(), presets.end(), [] (const auto& p) { return p.isUser; });
        const auto numFactory = presets.size() - numUser;
        std::cout << "Factory presets (" << FileSafety::describePath (PresetFiles::factoryFolder()) << "):" << (numFactory == 0 ? " none\n" : "\n");
        for (const auto& preset : presets)
            if (! preset.isUser)
                std::cout << "  " << FileSafety::describePath (preset.name) << "\n";
        std::cout << "User presets (" << FileSafety::describePath (PresetFiles::userFolder()) << "):" << (numUser == 0 ? " none\n" : "\n");
        for (const auto& preset : presets)
            if (preset.isUser)
                std::cout << "  " << FileSafety::describePath (preset.name) << "\n";
        std::cout << "Render with one using --preset NAME, NAME as listed (\"" << PresetFiles::userPrefix
                  << "NAME\" is the user's preset where a factory preset has its name).\n";

        std::cout << std::flush;
        for (const auto& problem : problems)
            std::cerr << "quorl-render: " << problem << std::endl;
        return problems.isEmpty();
    }
}

juce::StringArray preparePresetFolders()
{
    juce::StringArray problems;
    problems.add (PresetFiles::installFactoryPresets ([] { return PresetFiles::defaultStateTree(); }));
    problems.add (PresetFiles::prepareFolder (PresetFiles::userFolder()));
    problems.removeEmptyStrings();
    problems.removeDuplicates (false);
    for (auto& problem : problems)
        problem = FileSafety::describePath (problem);
    return problems;
}

juce::File presetListedAs (const juce::String& name)
{
    const auto file = PresetFiles::locateNamed (name);
    if (file.existsAsFile() || file.isSymbolicLink())
        return file;
    for (const auto& preset : PresetFiles::namedPresets())
        if (FileSafety::describePath (preset.name) == name)
            return preset.file;
    return file;
}

int runListings (const RenderOptions& options)
{
    if (options.listParams)
        listParameters();
    if (options.listParams && options.listPresets)
        std::cout << "\n";
    bool listed = true;
    if (options.listPresets)
        listed = listPresets();
    std::cout << std::flush;
    return std::cout.good() && listed ? 0 : 1;
}
