#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <array>
#include <functional>
#include <optional>
#include <vector>

#include "params/ParameterTable.h"
#include "support/OutsideText.h"

// The file side of Quorl's presets: where they live, how a name becomes a file name, the factory
// table, reading a preset file and writing the factory files. It depends on JUCE only (not on the
// processor), so tools that host the plug-in from outside can find, read and install presets
// exactly as the plug-in does.
namespace PresetFiles
{
    inline constexpr std::size_t numPresetParameters = ParameterTable::presetParameterIds.size();

    // One built-in preset: its name and a value for each of presetParameterIds, in that order
    // (own units: 0..1, 0 or 1 for freeze, decibels for gain).
    struct FactoryPreset
    {
        const char* name;
        std::array<float, numPresetParameters> values;
    };

    const std::array<FactoryPreset, 12>& factoryPresets();
    juce::StringArray factoryPresetNames();

    // Folders, computed afresh on each call from the per-user application-data folder.
    // Nothing is created.
    juce::File rootFolder();
    juce::File factoryFolder();
    juce::File userFolder();
    juce::File installMarker();

    // The legal file name of a preset name, with ".xml" appended.
    juce::String fileNameFor (const juce::String& presetName);

    // folder / fileNameFor (presetName). The result always lies directly inside the folder,
    // whatever the name contains.
    juce::File fileIn (const juce::File& folder, const juce::String& presetName);

    // The file of a named preset: the factory folder first, then the user folder. A
    // non-existent file when neither holds one.
    juce::File locate (const juce::String& presetName);

    // A preset by the name a user types outside the plug-in (the render tool's --list-presets
    // shows these names and --preset takes them): each factory preset whose file is there, under
    // its own name, then each user file in the preset menu's order, under its file name without
    // the ".xml" extension (in any case). A user preset whose name is also a factory preset's,
    // or begins with userPrefix itself, is named userPrefix + that name; so is one whose name an
    // earlier user file took already ("My.xml" beside "My.XML") or that is empty (".xml"), by its
    // whole file name. Every name is unique and names the very file listed.
    struct NamedPreset
    {
        juce::String name;
        juce::File file;
        bool isUser = false;
    };

    inline constexpr const char* userPrefix = "user:";

    std::vector<NamedPreset> namedPresets();

    // The file of the preset listed under that name. Failing that, for a plain name locate's
    // file; for userPrefix + NAME the user file that NAME names as the list would (without the
    // prefix), else the user folder's file for the preset name NAME. A non-existent file when
    // there is none.
    juce::File locateNamed (const juce::String& name);

    // What a preset file holds: its name and a value for each of presetParameterIds, or none
    // where the file has no usable value.
    struct PresetValues
    {
        juce::String name;
        std::array<std::optional<float>, numPresetParameters> values;
    };

    // Reads a preset file; nothing when it is missing, not XML or not a "QuorlState" tree, or
    // when OutsideText::readText or parseXml refuses it.
    std::optional<PresetValues> read (const juce::File& file);

    // The same rules applied to an already parsed element; fallbackName is used when the root
    // carries no (or an empty) presetName.
    std::optional<PresetValues> read (const juce::XmlElement& root, const juce::String& fallbackName);

    // Preset files larger than this are not read (the plug-in's own are about 1 kB).
    inline constexpr juce::int64 maxPresetFileBytes = OutsideText::maxFileBytes;

    // Whether a preset may be written at this path: nothing is there yet, or a regular file is
    // (not a link, a folder, a FIFO or a device, which a write's final rename would replace).
    bool isReplaceableFile (const juce::File& file);

    // Writes a state tree (type "QuorlState") as a preset file, replacing any regular file of
    // that name; false when the path holds anything else or the write fails.
    bool write (const juce::ValueTree& state, const juce::File& file);

    // Puts the twelve factory files in place. Without the install marker all twelve are written
    // afresh and every other file directly in the factory folder is removed (removing the marker
    // by hand resets the folder); with it, only those missing are written again, and a factory
    // file the user has changed is kept. copyState is called once per file written, for a fresh
    // copy of the live state tree.
    //
    // The files are written in a hidden folder of their own beside the factory folder and then
    // renamed into place (the whole folder when there is none yet), so that a reader, another
    // instance installing at the same moment among them, finds each factory file either absent
    // or whole, and none that was there ever goes away. The marker is written once all twelve
    // are in place, and only then. A factory folder that is a symbolic link is not Quorl's own,
    // and nothing is installed into it.
    //
    // Returns what kept the twelve from being in place, naming the path at fault and the
    // system's reason; empty when nothing did. (The user folder is made too; prepareFolder tells
    // what is wrong with it.)
    juce::String installFactoryPresets (const std::function<juce::ValueTree()>& copyState);

    // Makes a preset folder (and its missing parents) if it is not there and checks that its
    // files can be listed. Empty when they can; else why not, naming the path at fault and the
    // system's reason ("/home/u/.config is not a folder (it is a regular file)", "cannot read
    // .../User (Permission denied)").
    juce::String prepareFolder (const juce::File& folder);

    // The state tree of a freshly created instance (what copyState gives before anything has
    // changed): root "QuorlState" and one PARAM child per parameter at its default value.
    juce::ValueTree defaultStateTree();
}
