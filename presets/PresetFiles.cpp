#include "presets/PresetFiles.h"

#include <cmath>
#include <map>

namespace PresetFiles
{
    namespace
    {
        const juce::Identifier presetNameId { "presetName" };
        const juce::Identifier idId { "id" };
        const juce::Identifier valueId { "value" };
    }

    const std::array<FactoryPreset, 12>& factoryPresets()
    {
        //  qu_quorl pitch blur  wash  decay shimmer depth tone drift freeze mix  gain
        static const std::array<FactoryPreset, 12> table { {
            { "Init",           { 0.5f,  0.0f, 0.4f,  0.3f,  0.5f,  0.0f,  0.5f,  0.5f,  0.2f,  0.0f, 1.0f,  0.0f } },
            { "Soft Focus",     { 0.35f, 0.0f, 0.3f,  0.35f, 0.45f, 0.0f,  0.4f,  0.55f, 0.15f, 0.0f, 0.5f,  0.0f } },
            { "Candy Cloud",    { 0.6f,  0.3f, 0.45f, 0.5f,  0.55f, 0.25f, 0.55f, 0.6f,  0.3f,  0.0f, 0.7f,  0.0f } },
            { "Cathedral Melt", { 0.5f,  0.0f, 0.5f,  0.8f,  0.8f,  0.0f,  0.8f,  0.4f,  0.2f,  0.0f, 0.8f,  0.0f } },
            { "Ghost Choir",    { 0.7f,  0.5f, 0.6f,  0.7f,  0.7f,  0.4f,  0.7f,  0.35f, 0.4f,  0.0f, 0.75f, 0.0f } },
            { "Shimmer Lift",   { 0.55f, 0.2f, 0.4f,  0.6f,  0.65f, 0.8f,  0.6f,  0.7f,  0.25f, 0.0f, 0.7f,  0.0f } },
            { "Frozen Lake",    { 0.6f,  0.0f, 0.5f,  0.7f,  0.9f,  0.3f,  0.7f,  0.45f, 0.1f,  1.0f, 0.8f,  0.0f } },
            { "Tape Drip",      { 0.45f, 0.1f, 0.75f, 0.4f,  0.5f,  0.0f,  0.5f,  0.3f,  0.6f,  0.0f, 0.85f, 0.0f } },
            { "Deep Violet",    { 0.65f, 0.0f, 0.55f, 0.65f, 0.75f, 0.15f, 0.9f,  0.25f, 0.35f, 0.0f, 0.8f,  0.0f } },
            { "Washed Out",     { 0.8f,  0.2f, 0.6f,  0.9f,  0.7f,  0.2f,  0.6f,  0.5f,  0.3f,  0.0f, 1.0f,  0.0f } },
            { "Haunted Pad",    { 0.75f, 0.6f, 0.65f, 0.75f, 0.8f,  0.5f,  0.75f, 0.3f,  0.5f,  0.0f, 0.9f,  0.0f } },
            { "Endless Sunday", { 0.9f,  0.4f, 0.7f,  1.0f,  0.94f, 0.6f,  0.85f, 0.55f, 0.4f,  0.0f, 1.0f,  0.0f } },
        } };
        return table;
    }

    juce::StringArray factoryPresetNames()
    {
        juce::StringArray names;
        for (const auto& preset : factoryPresets())
            names.add (preset.name);
        return names;
    }

    juce::File rootFolder()
    {
        return juce::File::getSpecialLocation (juce::File::userApplicationDataDirectory)
            .getChildFile ("Application Support")
            .getChildFile ("Mirvane")
            .getChildFile ("Quorl")
            .getChildFile ("Presets");
    }

    juce::File factoryFolder() { return rootFolder().getChildFile ("Factory"); }
    juce::File userFolder() { return rootFolder().getChildFile ("User"); }
    juce::File installMarker() { return rootFolder().getChildFile (".factory-v1"); }

    juce::String fileNameFor (const juce::String& presetName)
    {
        return juce::File::createLegalFileName (presetName) + ".xml";
    }

    juce::File fileIn (const juce::File& folder, const juce::String& presetName)
    {
        // Join by hand rather than with getChildFile: a name starting with '~' would be taken
        // there as a path of its own (another user's home folder).
        const auto file = juce::File (juce::File::addTrailingSeparator (folder.getFullPathName())
                                      + fileNameFor (presetName));
        return file.getParentDirectory() == folder ? file : juce::File();
    }

    juce::File locate (const juce::String& presetName)
    {
        const auto factoryFile = fileIn (factoryFolder(), presetName);
        if (factoryFile != juce::File() && factoryFile.existsAsFile())
            return factoryFile;
        return fileIn (userFolder(), presetName);
    }

    std::unique_ptr<juce::XmlElement> parseXml (const juce::String& text)
    {
        int searchFrom = 0;
        const auto trimmed = text.trimStart();
        if (trimmed.startsWith ("<?"))
        {
            const int declarationStart = text.length() - trimmed.length();
            const int declarationEnd = text.indexOf (declarationStart + 2, "?>");
            if (declarationEnd < 0)
                return nullptr;
            searchFrom = declarationEnd + 2;
        }

        if (text.indexOf (searchFrom, "<?") >= 0 || text.contains ("<!DOCTYPE"))
            return nullptr;

        return juce::parseXML (text);
    }

    std::optional<PresetValues> read (const juce::XmlElement& root, const juce::String& fallbackName)
    {
        if (root.getTagName() != stateType)   // exact: hasTagName would ignore case
            return std::nullopt;

        const auto tree = juce::ValueTree::fromXml (root);
        if (! tree.isValid())
            return std::nullopt;

        PresetValues result;
        for (std::size_t i = 0; i < numPresetParameters; ++i)
        {
            const juce::String id (ParameterIds::presetParameterIds[i]);
            for (const auto& child : tree)
            {
                if (child.getProperty (idId).toString() != id || ! child.hasProperty (valueId))
                    continue;

                // A NaN would pass the parameter's range clamp untouched: treat it as no value.
                const auto value = (float) (double) child.getProperty (valueId);
                if (! std::isnan (value))
                    result.values[i] = value;
                break;
            }
        }

        result.name = tree.getProperty (presetNameId).toString();
        if (result.name.isEmpty())
            result.name = fallbackName;
        return result;
    }

    std::optional<PresetValues> read (const juce::File& file)
    {
        if (! file.existsAsFile() || file.getSize() > maxPresetFileBytes)
            return std::nullopt;

        // Parsed from its text rather than through parseXML (file), which would also open
        // other files named inside it (an external DTD).
        const auto xml = parseXml (file.loadFileAsString());
        if (xml == nullptr)
            return std::nullopt;

        return read (*xml, file.getFileNameWithoutExtension());
    }

    bool write (const juce::ValueTree& state, const juce::File& file)
    {
        if (file == juce::File())
            return false;

        const auto xml = state.createXml();
        return xml != nullptr && xml->writeTo (file);
    }

    void installFactoryPresets (const std::function<juce::ValueTree()>& copyState)
    {
        const auto factory = factoryFolder();
        const auto user = userFolder();
        const auto marker = installMarker();

        if (marker.existsAsFile())
            return;

        (void) factory.createDirectory();
        (void) user.createDirectory();

        // Start from an empty factory folder (files only, hidden ones too; subfolders stay).
        for (const auto& file : factory.findChildFiles (juce::File::findFiles, false, "*"))
            (void) file.deleteFile();

        for (const auto& preset : factoryPresets())
        {
            auto state = copyState();
            state.setProperty (presetNameId, juce::String (preset.name), nullptr);

            for (std::size_t i = 0; i < numPresetParameters; ++i)
            {
                const juce::String id (ParameterIds::presetParameterIds[i]);
                for (auto child : state)
                {
                    if (child.getProperty (idId).toString() == id)
                    {
                        child.setProperty (valueId, (double) preset.values[i], nullptr);
                        break;
                    }
                }
            }

            (void) write (state, fileIn (factory, preset.name));
        }

        (void) marker.replaceWithText ("1", false, false, nullptr);
    }

    juce::ValueTree defaultStateTree()
    {
        // The framework keeps one child per parameter, ordered by identifier, holding the
        // default value mapped through the range as the framework does it (without a final snap).
        std::map<juce::String, double> defaults;
        for (const auto& info : ParameterIds::table)
        {
            const juce::ParameterID id { info.id, 1 };
            std::unique_ptr<juce::RangedAudioParameter> param;
            if (info.isSwitch)
                param = std::make_unique<juce::AudioParameterBool> (id, info.name, info.defaultValue > 0.5f);
            else
                param = std::make_unique<juce::AudioParameterFloat> (
                    id, info.name, juce::NormalisableRange<float> (info.minimum, info.maximum, info.step, 1.0f),
                    info.defaultValue);
            defaults[info.id] = (double) param->getNormalisableRange().convertFrom0to1 (param->getDefaultValue());
        }

        juce::ValueTree state (stateType);
        for (const auto& [id, value] : defaults)
        {
            juce::ValueTree child ("PARAM");
            child.setProperty (idId, id, nullptr);
            child.setProperty (valueId, value, nullptr);
            state.appendChild (child, nullptr);
        }
        return state;
    }
}
