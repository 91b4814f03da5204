#include "presets/PresetFiles.h"

#include <cmath>
#include <cstring>
#include <map>

namespace PresetFiles
{
    namespace
    {
        const juce::Identifier presetNameId { "presetName" };
        const juce::Identifier idId { "id" };
        const juce::Identifier valueId { "value" };

        bool isXmlChar (juce::int64 c) noexcept
        {
            return c == 0x9 || c == 0xA || c == 0xD || (c >= 0x20 && c <= 0xD7FF) || (c >= 0xE000 && c <= 0xFFFD)
                   || (c >= 0x10000 && c <= 0x10FFFF);
        }

        // Every '&' must start a reference the parser reads safely: one of the five named ones,
        // or a numeric one of a character XML allows. (JUCE's parser steps past the end of the
        // text after an unfinished "&#x", and turns out-of-range numbers into characters that
        // its own string copies then measure wrongly.)
        bool referencesAreWellFormed (const juce::String& text)
        {
            static const char* const named[] = { "amp;", "lt;", "gt;", "quot;", "apos;" };
            for (auto p = text.getCharPointer(); ! p.isEmpty();)
            {
                if (p.getAndAdvance() != '&')
                    continue;

                bool isNamed = false;
                for (const auto* name : named)
                    if (p.compareIgnoreCaseUpTo (juce::CharPointer_ASCII (name), (int) std::strlen (name)) == 0)
                        isNamed = true;
                if (isNamed)
                    continue;

                if (*p != '#')
                    return false;
                ++p;
                const bool hex = *p == 'x' || *p == 'X';
                if (hex)
                    ++p;

                juce::int64 value = 0;
                int digits = 0;
                for (;; ++p)
                {
                    const auto c = *p;
                    const int digit = hex ? juce::CharacterFunctions::getHexDigitValue (c)
                                          : (c >= '0' && c <= '9' ? (int) (c - '0') : -1);
                    if (digit < 0)
                        break;
                    if (++digits > 8)
                        return false;
                    value = value * (hex ? 16 : 10) + digit;
                }
                if (digits == 0 || *p != ';' || ! isXmlChar (value))
                    return false;
                ++p;
            }
            return true;
        }
    }

    bool isWellFormedUtf8 (const void* data, size_t size) noexcept
    {
        const auto* s = static_cast<const unsigned char*> (data);
        const auto* end = s + size;
        auto continuation = [] (unsigned char c) { return (c & 0xC0) == 0x80; };
        while (s < end)
        {
            const unsigned char c = *s;
            if (c == 0)
                return false;
            if (c < 0x80)
            {
                ++s;
                continue;
            }

            int extra = 0;
            unsigned char low = 0x80, high = 0xBF;   // the range of the second byte
            if (c >= 0xC2 && c <= 0xDF)
                extra = 1;
            else if (c >= 0xE0 && c <= 0xEF)
            {
                extra = 2;
                if (c == 0xE0)
                    low = 0xA0;        // no overlong forms
                else if (c == 0xED)
                    high = 0x9F;       // no surrogates
            }
            else if (c >= 0xF0 && c <= 0xF4)
            {
                extra = 3;
                if (c == 0xF0)
                    low = 0x90;
                else if (c == 0xF4)
                    high = 0x8F;       // nothing above U+10FFFF
            }
            else
                return false;

            if (end - s <= extra || s[1] < low || s[1] > high)
                return false;
            for (int i = 2; i <= extra; ++i)
                if (! continuation (s[i]))
                    return false;
            s += extra + 1;
        }
        return true;
    }

    std::optional<juce::String> readText (const juce::File& file)
    {
        juce::MemoryBlock bytes;
        if (! file.loadFileAsData (bytes))
            return std::nullopt;
        const auto* data = static_cast<const char*> (bytes.getData());
        const auto size = bytes.getSize();

        if (size >= 2 && (juce::CharPointer_UTF16::isByteOrderMarkBigEndian (data)
                          || juce::CharPointer_UTF16::isByteOrderMarkLittleEndian (data)))
            return juce::String::createStringFromData (data, (int) size);

        const size_t skip = size >= 3 && juce::CharPointer_UTF8::isByteOrderMark (data) ? 3 : 0;
        if (isWellFormedUtf8 (data + skip, size - skip))
            return juce::String::fromUTF8 (data + skip, (int) (size - skip));

        // What the framework would take for UTF-8 but is not well formed is refused; anything
        // else is read as Windows-1252, as the framework reads it.
        if (juce::CharPointer_UTF8::isValidString (data + skip, (int) (size - skip)))
            return std::nullopt;
        return juce::String::createStringFromData (data, (int) size);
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

        if (text.indexOf (searchFrom, "<?") >= 0 || text.contains ("<!DOCTYPE") || ! referencesAreWellFormed (text))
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
        const auto text = readText (file);
        if (! text.has_value())
            return std::nullopt;
        const auto xml = parseXml (*text);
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
