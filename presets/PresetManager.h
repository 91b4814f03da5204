#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <array>
#include <mutex>
#include <optional>

#include "presets/PresetFiles.h"

// The preset side of the processor: which preset is current, applying preset files to the
// twelve preset parameters (never bypass), saving and deleting user presets, and the snapshot
// of the current preset's values that tells whether the sound has been edited since.
//
// Everything runs on the message thread, except that a host's state restore may write the
// current-preset record from its own thread: that record is guarded by a short lock, so always
// go through the accessors below. The audio thread never calls into this class.
class PresetManager
{
public:
    explicit PresetManager (juce::AudioProcessorValueTreeState& state);

    // Applies a preset file; false (and nothing changes) when it cannot be read.
    bool loadPreset (const juce::File& file, bool isFactory);

    // Saves the current sound as a user preset under the trimmed name. Returns the written
    // file, or an empty juce::File when the name is blank or the write failed. Different names
    // can share one file (the file name drops characters such as ':' and '/'): a file that holds
    // a preset of another name is replaced only when replaceAnotherPreset is true.
    juce::File saveUserPreset (const juce::String& name, bool replaceAnotherPreset = false);

    // The name of the preset that saving under this name would replace, when it is another
    // preset than the one named (a file whose content is not a readable preset goes by its file
    // name); nothing when the save would create a file or re-save the same preset.
    std::optional<juce::String> presetReplacedBySaving (const juce::String& name) const;

    // Deletes a file that lies inside the user folder; false for anything else.
    bool deleteUserPreset (const juce::File& file);

    // Takes the current values of the twelve preset parameters as the reference.
    void capturePresetSnapshot();

    // Rebuilds the reference from the file of the current preset name (factory folder first,
    // then user folder), falling back to the current values. Message thread only.
    void capturePresetSnapshotFromFile();

    // True while every preset parameter is within 0.0001 (normalised) of the reference.
    bool matchesPresetSnapshot() const;

    // The reference value of a parameter in its own units; its current value when the
    // reference has none; 0 for an unknown identifier.
    float getPresetValue (const juce::String& parameterId) const;

    // Puts the factory presets in place (PresetFiles::installFactoryPresets): all of them at the
    // first run, any missing later. What kept them from being there, or empty.
    juce::String installFactoryPresets();

    static juce::StringArray getFactoryPresetNames();
    static juce::File getPresetRootFolder();
    static juce::File getFactoryPresetFolder();
    static juce::File getUserPresetFolder();

    // The current-preset record. Reading the pair at once gives a consistent pair even while a
    // host restore writes it from another thread.
    struct PresetRecord
    {
        juce::String name;
        bool isFactory = true;
    };

    PresetRecord getCurrentPreset() const;
    void setCurrentPreset (const juce::String& name, bool isFactory);

    juce::String getCurrentPresetName() const;
    bool getCurrentPresetIsFactory() const;

private:
    juce::RangedAudioParameter* parameterAt (std::size_t index) const;
    float currentValueAt (std::size_t index) const;
    void setRootRecordProperties (const juce::String& name, bool isFactory);

    juce::AudioProcessorValueTreeState& parameters;

    // Guards only the two record fields below; held just long enough to copy them.
    mutable std::mutex recordLock;
    juce::String currentPresetName { "Init" };
    bool currentPresetIsFactory = true;

    // Reference values in own units, indexed like ParameterTable::presetParameterIds.
    std::array<std::optional<float>, PresetFiles::numPresetParameters> presetSnapshot;

    JUCE_DECLARE_NON_COPYABLE (PresetManager)
};
