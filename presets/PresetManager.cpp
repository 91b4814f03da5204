/*
 * Applies preset files to the live parameters, saves and deletes user presets, and keeps reference
 * values against which later edits are detected. Loading and saving follow the same path: file
 * work goes through PresetFiles, then the current-preset record and the snapshot are brought into
 * line with the result. The name and factory flag live both in the parameter tree's root
 * properties and in two fields behind recordLock. The snapshot has no lock, so the methods that
 * touch it belong on the message thread.
 */
#include "presets/PresetManager.h"

#include "params/StateKeys.h"

#include <cmath>

#if ! JUCE_WINDOWS
 #include <climits>
 #include <cstdlib>
#endif

namespace
{
    const juce::Identifier presetNameId { StateKeys::presetName };
    const juce::Identifier presetIsFactoryId { StateKeys::presetIsFactory };

    // Gives -1 for an identifier outside the preset set, which sends getPresetValue to the live
    // value instead of the snapshot.
    int presetIndexOf (const juce::String& id)
    {
        for (std::size_t i = 0; i < ParameterTable::presetParameterIds.size(); ++i)
            if (id == ParameterTable::presetParameterIds[i])
                return (int) i;
        return -1;
    }

    // The folder with every symbolic link resolved, so that a link inside the user folder that
    // points elsewhere cannot make a file outside it look like one of ours.
    juce::File resolved (const juce::File& file)
    {
       #if JUCE_WINDOWS
        return file;
       #else
        char buffer[PATH_MAX];
        // realpath fails when the path does not exist or cannot be followed; the empty File then
        // tells deleteUserPreset to refuse.
        if (::realpath (file.getFullPathName().toRawUTF8(), buffer) == nullptr)
            return {};
        return juce::File (juce::String::fromUTF8 (buffer));
       #endif
    }
}

PresetManager::PresetManager (juce::AudioProcessorValueTreeState& state)
    : parameters (state)
{
}

juce::RangedAudioParameter* PresetManager::parameterAt (std::size_t index) const
{
    return parameters.getParameter (ParameterTable::presetParameterIds[index]);
}

float PresetManager::currentValueAt (std::size_t index) const
{
    if (auto* raw = parameters.getRawParameterValue (ParameterTable::presetParameterIds[index]))
        return raw->load();
    return 0.0f;
}

// Passing no undo manager keeps these two changes out of any undo history.
void PresetManager::setRootRecordProperties (const juce::String& name, bool isFactory)
{
    parameters.state.setProperty (presetNameId, name, nullptr);
    parameters.state.setProperty (presetIsFactoryId, isFactory, nullptr);
}

bool PresetManager::loadPreset (const juce::File& file, bool isFactory)
{
    // The file is read in full before the first parameter is set, so a refused file leaves the
    // sound, record and snapshot as they were.
    const auto preset = PresetFiles::read (file);
    if (! preset)
        return false;

    for (std::size_t i = 0; i < PresetFiles::numPresetParameters; ++i)
    {
        auto* param = parameterAt (i);
        if (param == nullptr)
            continue;

        // A parameter the file does not carry is set again to its own value: listeners hear
        // about it, nothing changes.
        const float value = preset->values[i].value_or (currentValueAt (i));
        param->setValueNotifyingHost (param->convertTo0to1 (value));
    }

    setCurrentPreset (preset->name, isFactory);
    setRootRecordProperties (preset->name, isFactory);
    // Taken from the live parameters, not from the file's numbers, so a value rounded to a
    // parameter's step on the way in does not count as an edit.
    capturePresetSnapshot();
    return true;
}

std::optional<juce::String> PresetManager::presetReplacedBySaving (const juce::String& name) const
{
    const auto trimmed = name.trim();
    const auto target = PresetFiles::fileIn (PresetFiles::userFolder(), trimmed);
    // Only a regular file is ever replaced; a save onto anything else fails by itself.
    if (trimmed.isEmpty() || ! target.existsAsFile() || ! PresetFiles::isReplaceableFile (target))
        return std::nullopt;

    const auto stored = PresetFiles::read (target);
    // If "A:B" was saved as "AB.xml", saving "AB" finds the stored name "A:B" and returns it. The
    // comparison is case-sensitive, and an unreadable file is judged by its file name.
    const auto storedName = stored ? stored->name : target.getFileNameWithoutExtension();
    if (storedName == trimmed)
        return std::nullopt;
    return storedName;
}

juce::File PresetManager::saveUserPreset (const juce::String& name, bool replaceAnotherPreset)
{
    const auto trimmed = name.trim();
    if (trimmed.isEmpty())
        return {};

    if (! replaceAnotherPreset && presetReplacedBySaving (trimmed).has_value())
        return {};

    const auto folder = PresetFiles::userFolder();
    (void) folder.createDirectory();

    // The name and flag for the file are set on a detached copy, so what is written does not
    // depend on the live tree's own properties.
    auto copy = parameters.copyState();
    copy.setProperty (presetNameId, trimmed, nullptr);
    copy.setProperty (presetIsFactoryId, false, nullptr);

    setRootRecordProperties (trimmed, false);

    const auto target = PresetFiles::fileIn (folder, trimmed);
    if (! PresetFiles::write (copy, target))
        return {};

    // A failed write has already returned, so the record and the reference values move on only
    // once the file is there.
    setCurrentPreset (trimmed, false);
    capturePresetSnapshot();
    return target;
}

bool PresetManager::deleteUserPreset (const juce::File& file)
{
    const auto folder = PresetFiles::userFolder();
    if (! file.existsAsFile() || ! file.isAChildOf (folder))
        return false;

    // The parent is resolved rather than the file, so a link lying in the folder is judged by
    // where it lies, not by where it points.
    const auto realFolder = resolved (folder);
    const auto realParent = resolved (file.getParentDirectory());
    // The empty results must be ruled out first: two failed resolutions would compare equal and
    // let the deletion through.
    if (realFolder == juce::File() || realParent == juce::File()
        || ! (realParent == realFolder || realParent.isAChildOf (realFolder)))
        return false;

    return file.deleteFile();
}

void PresetManager::capturePresetSnapshot()
{
    for (std::size_t i = 0; i < PresetFiles::numPresetParameters; ++i)
    {
        // Cleared first so that a parameter that cannot be found leaves no value from an earlier
        // preset behind.
        presetSnapshot[i].reset();
        if (parameterAt (i) != nullptr)
            presetSnapshot[i] = currentValueAt (i);
    }
}

void PresetManager::capturePresetSnapshotFromFile()
{
    const auto file = PresetFiles::locate (getCurrentPresetName());
    const auto preset = PresetFiles::read (file);
    if (! preset)
    {
        capturePresetSnapshot();
        return;
    }

    for (std::size_t i = 0; i < PresetFiles::numPresetParameters; ++i)
    {
        presetSnapshot[i].reset();
        // A preset with gaps gives a mixed reference: the file's value where it has one, otherwise
        // the current value, which therefore counts as unedited.
        if (preset->values[i])
            presetSnapshot[i] = *preset->values[i];
        else if (parameterAt (i) != nullptr)
            presetSnapshot[i] = currentValueAt (i);
    }
}

bool PresetManager::matchesPresetSnapshot() const
{
    for (std::size_t i = 0; i < PresetFiles::numPresetParameters; ++i)
    {
        auto* param = parameterAt (i);
        // Without a reference value nothing can be confirmed, so the sound counts as edited.
        if (param == nullptr || ! presetSnapshot[i])
            return false;
        // Both sides are normalised, so one tolerance suits decibels and 0 ... 1 controls alike:
        // 0.5 against 0.5002 differs by 0.0002 and counts as an edit.
        if (std::abs (param->getValue() - param->convertTo0to1 (*presetSnapshot[i])) > 0.0001f)
            return false;
    }
    return true;
}

float PresetManager::getPresetValue (const juce::String& parameterId) const
{
    const int index = presetIndexOf (parameterId);
    // The sign test must come before the cast, since -1 as a size_t would index far past the
    // array.
    if (index >= 0 && presetSnapshot[(std::size_t) index])
        return *presetSnapshot[(std::size_t) index];

    if (auto* raw = parameters.getRawParameterValue (parameterId))
        return raw->load();
    return 0.0f;
}

juce::String PresetManager::installFactoryPresets()
{
    return PresetFiles::installFactoryPresets ([this] { return parameters.copyState(); });
}

juce::StringArray PresetManager::getFactoryPresetNames() { return PresetFiles::factoryPresetNames(); }
juce::File PresetManager::getPresetRootFolder() { return PresetFiles::rootFolder(); }
juce::File PresetManager::getFactoryPresetFolder() { return PresetFiles::factoryFolder(); }
juce::File PresetManager::getUserPresetFolder() { return PresetFiles::userFolder(); }

PresetManager::PresetRecord PresetManager::getCurrentPreset() const
{
    const std::lock_guard<std::mutex> lock (recordLock);
    // The returned pair is built before the lock is released, so name and flag belong together.
    // Calling the two single getters in turn lacks that guarantee, as a restore may write between
    // them.
    return { currentPresetName, currentPresetIsFactory };
}

void PresetManager::setCurrentPreset (const juce::String& name, bool isFactory)
{
    const std::lock_guard<std::mutex> lock (recordLock);
    currentPresetName = name;
    currentPresetIsFactory = isFactory;
}

juce::String PresetManager::getCurrentPresetName() const
{
    const std::lock_guard<std::mutex> lock (recordLock);
    return currentPresetName;
}

bool PresetManager::getCurrentPresetIsFactory() const
{
    const std::lock_guard<std::mutex> lock (recordLock);
    return currentPresetIsFactory;
}
