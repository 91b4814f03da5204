#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

// Loading the built Quorl.vst3 the way a host does, through JUCE's VST3 hosting, and reaching
// its parameters by Quorl's own identifiers (a host only sees indexes and names).
namespace QuorlHost
{
    // The bundle produced by this build tree (the folder "Quorl.vst3").
    juce::File builtBundle();

    // The built bundle if present, else the one installed in ~/.vst3.
    juce::File defaultBundle();

    // Describes the module's one effect class; false with a message when the file is not a VST3.
    bool describe (const juce::File& bundle, juce::PluginDescription& result, juce::String& error);

    std::unique_ptr<juce::AudioPluginInstance> load (const juce::File& bundle, double sampleRate, int blockSize,
                                                     juce::String& error);

    // The hosted parameter for one of Quorl's identifiers, checked against its display name.
    juce::AudioProcessorParameter* findParameter (juce::AudioProcessor& instance, const juce::String& id);

    // Sets a parameter from a value in its own units (decibels for "gain", 0 or 1 for switches),
    // as a host does: normalised, with a change gesture. False with a message when the id is
    // unknown or the value lies outside the parameter's range.
    bool setParameter (juce::AudioProcessor& instance, const juce::String& id, float value, juce::String& error);

    // The value of a hosted parameter in its own units.
    float getParameter (juce::AudioProcessor& instance, const juce::String& id);
}
