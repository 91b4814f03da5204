#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

// Loading the built Quorl.vst3 (or Quorl.lv2) the way a host does, through JUCE's plug-in hosting,
// and reaching its parameters by Quorl's own identifiers (a host only sees indexes and names).
namespace QuorlHost
{
    // The bundle produced by this build tree (the folder "Quorl.vst3").
    juce::File builtBundle();

    // The built bundle if present, else the one installed in ~/.vst3, else the system's in
    // /usr/lib/vst3 (the Debian package's).
    juce::File defaultBundle();

    // Whether a path is a VST3 bundle as this build's hosts load one: a folder NAME.vst3 holding
    // Contents/<architecture>/NAME.so (the architecture's folder named as in this build). False
    // with a message that says what it is instead. describe() and load() take what the VST3
    // format takes, which on Windows also means a module file on its own.
    bool checkBundle (const juce::File& bundle, juce::String& error);

    // Describes the module's one effect class; false with a message when the file is not a VST3.
    bool describe (const juce::File& bundle, juce::PluginDescription& result, juce::String& error);

    std::unique_ptr<juce::AudioPluginInstance> load (const juce::File& bundle, double sampleRate, int blockSize,
                                                     juce::String& error);

   #if JUCE_PLUGINHOST_LV2
    // The plug-in's URI towards LV2 hosts.
    const char* lv2Uri();

    // The LV2 bundle produced by this build tree (the folder "Quorl.lv2").
    juce::File builtLv2Bundle();

    // Loads the plug-in from this LV2 bundle through JUCE's LV2 hosting (lilv). LV2 hosts find
    // plug-ins by URI in their search path (~/.lv2, /usr/lib/lv2, ...), where the first bundle
    // found wins: this fails with a message, rather than quietly loading another copy, when an
    // installed Quorl.lv2 would shadow the requested one. The description is filled in too.
    std::unique_ptr<juce::AudioPluginInstance> loadLv2 (const juce::File& bundle, double sampleRate, int blockSize,
                                                        juce::PluginDescription& description, juce::String& error);
   #endif

    // VST3 preset files (.vstpreset) of a loaded VST3 instance, through the VST3 SDK's preset
    // file code in JUCE's hosting: the file holding the instance's current state, or nothing;
    // and applying one, false (and nothing changes) when it is not a preset of this plug-in.
    juce::MemoryBlock vst3PresetFile (juce::AudioPluginInstance& instance);
    bool applyVst3PresetFile (juce::AudioPluginInstance& instance, const juce::MemoryBlock& file);

    // The VST3 component's own state (what the plug-in writes when a host saves it), read and
    // set through the host's state, as a host restores a project.
    juce::MemoryBlock vst3ComponentState (juce::AudioPluginInstance& instance);
    void setVst3ComponentState (juce::AudioPluginInstance& instance, const juce::MemoryBlock& state);

    // The wrapping those two go through: the component's state inside a VST3 instance's saved
    // state (base64 text in the host's XML; empty when there is none or it cannot be decoded),
    // and a saved state holding a component's state.
    juce::MemoryBlock vst3ComponentStateIn (const juce::MemoryBlock& hostState);
    juce::MemoryBlock vst3HostStateWith (const juce::MemoryBlock& componentState);

    // The plug-in's own state inside a VST3 component state: what its getStateInformation wrote
    // (and what an LV2 host stores), without the private data JUCE's VST3 wrapper appends after it
    // (the wrapper's bypass). Empty when the state does not end in that data.
    juce::MemoryBlock pluginStateOf (const juce::MemoryBlock& componentState);

    // The hosted parameter for one of Quorl's identifiers, checked against its display name (for
    // an LV2 instance, "bypass" is the host's bypass control, the plug-in's "enabled" port).
    juce::AudioProcessorParameter* findParameter (juce::AudioProcessor& instance, const juce::String& id);

    // Sets a parameter from a value in its own units (decibels for "gain", 0 or 1 for switches),
    // as a host does: normalised, with a change gesture. False with a message when the id is
    // unknown or the value lies outside the parameter's range.
    bool setParameter (juce::AudioProcessor& instance, const juce::String& id, float value, juce::String& error);

    // The value of a hosted parameter in its own units.
    float getParameter (juce::AudioProcessor& instance, const juce::String& id);
}
